// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"

#include "platform/processinfo.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <unistd.h>

// Runs helper programs for tests to their end, and finds or kills the processes a test left in its
// folders. runChild blocks on the stages of a QProcess in turn (start, input, finish) and gathers
// the result in a ChildRun, so it needs no event loop. processesIn goes through the process list
// and killProcessesIn acts on what it returns; neither keeps state between calls.
ChildRun runChild(const QString &program, const QStringList &args, const QByteArray &input,
                  const QMap<QString, QString> &env, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    ChildRun run;
    if (!process.waitForStarted(timeoutMs)) {
        run.failedToStart = true;
        run.errorString = process.errorString();
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    // Without this a child that reads its input to the end would wait for more until the time-out,
    // even when input is empty.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        run.timedOut = true;
        run.errorString = QStringLiteral("still running after %1 ms").arg(timeoutMs);
        process.kill();
        // A child in uninterruptible sleep outlives even SIGKILL for a while; the test has its
        // answer already and must not wait on it for ever.
        if (!process.waitForFinished(10000))
            run.errorString += QStringLiteral(", and still there 10 s after SIGKILL");
    }
    // Read after a time-out too, so what the child wrote before it was killed is kept.
    run.stdOut = process.readAllStandardOutput();
    run.stdErr = process.readAllStandardError();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    return run;
}

QString testChildProgram()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.canonicalFilePath()).absolutePath() + QStringLiteral("/calvora-test-child");
}

QList<pid_t> processesIn(const QStringList &folders)
{
    QList<pid_t> found;
    for (const pid_t pid : ProcessInfo::allProcesses()) {
        if (pid == ::getpid())
            continue;
        // Redis replaces its command line by its address; its working folder still tells.
        const QString cwd = ProcessInfo::workingDirectory(pid);
        const QString command = ProcessInfo::arguments(pid).join(u' ');
        for (const QString &folder : folders) {
            // The slash keeps folder /tmp/a from matching a process that works in /tmp/ab.
            if (cwd == folder || cwd.startsWith(folder + u'/') || command.contains(folder)) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

void killProcessesIn(const QStringList &folders)
{
    // processesIn leaves out this process, so the test never kills itself here.
    for (const pid_t pid : processesIn(folders))
        ::kill(pid, SIGKILL);
}
