// SPDX-License-Identifier: GPL-3.0-or-later
// calvora-test-abandoner: test programs that end without cleaning up, for tst_harness.
//
//   calvora-test-abandoner stack LIST   starts the stack as a stack test does, writes the id and
//                                       name of each process it started to LIST, then hangs in
//                                       a test function until Qt Test's watchdog aborts it
//   calvora-test-abandoner kills-a-child starts "sleeps" as a child and kills it once it is
//                                       ready, as a test does that kills a child on purpose
//   calvora-test-abandoner sleeps       makes its application folder, says "ready" and sleeps
//   calvora-test-abandoner leaves SECONDS
//                                       starts a sleep of SECONDS apart from itself, says its id
//                                       and ends, as a program does whose quit forgets a worker
//   calvora-test-abandoner temporary [sleeps]
//                                       makes a temporary folder of Qt's default name for the
//                                       program, says its path, then leaves it behind and ends
//                                       (or keeps it and sleeps until ended)
//   calvora-test-abandoner keeps-a-worker TAG
//                                       starts a project worker, tagged TAG, whose descendant
//                                       ignores SIGTERM, says "ready" once it runs and sleeps
//   calvora-test-abandoner claims PORT [sleeps]
//                                       claims the port among the test processes, says
//                                       "claimed", then ends (or sleeps until killed)
#include "childprocess.h"
#include "processidentity.h"
#include "services/servicestack.h"

#include "projects/projectworkermanager.h"

#include "platform/paths.h"
#include "platform/processinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class Hang : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Nothing to wait for: the function never returns, and only the watchdog's abort ends it.
    void hangs()
    {
        for (;;)
            ::pause();
    }
};

int startTheStackAndHang(int argc, char **argv, const QString &list)
{
    ServiceStack stack;
    TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';");
    stack.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    stack.onboardingComplete = true;
    stack.start();
    stack.manager->startAll();
    // Only a hang ends here: the stack may start slowly on a busy machine.
    if (!QTest::qWaitFor([&] { return !stack.manager->isProvisioning(); }, 240000))
        return 2;
    QByteArray started;
    for (const pid_t pid : processesIn({stack.app.base(), stack.root.path()}))
        started += QByteArray::number(pid) + ' ' + ProcessInfo::name(pid).toUtf8() + '\n';
    if (!TestFiles::write(list, started))
        return 3;
    // Outside of any test function, the watchdog is not yet counting: the hang below is all it
    // sees.
    Hang hang;
    const char *onlyProgramName[] = {argv[0]};
    return QTest::qExec(&hang, argc > 0 ? 1 : 0, const_cast<char **>(onlyProgramName));
}

int killAChild()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"sleeps"_s});
    if (!child.waitForStarted())
        return 2;
    QByteArray said;
    while (!said.contains("ready\n") && child.waitForReadyRead(240000))
        said += child.readAllStandardOutput();
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    return said.contains("ready\n") ? 0 : 3;
}

[[noreturn]] void sayAndSleep(const char *text)
{
    std::puts(text);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int sleepUntilKilled()
{
    if (PlatformPaths::testModeFolder().isEmpty())
        return 2;
    sayAndSleep("ready");
}

int leaveASleep(const QString &seconds)
{
    qint64 pid = 0;
    if (!QProcess::startDetached(u"/usr/bin/sleep"_s, {seconds}, QString(), &pid))
        return 2;
    // With its start time, by which the test tells it apart from whatever takes its number later.
    std::printf("%lld %lld\n", static_cast<long long>(pid),
                static_cast<long long>(ProcessIdentity::startOf(pid_t(pid))));
    return 0;
}

int makeATemporaryFolder(const QStringList &arguments)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !TestFiles::write(folder.filePath(u"held"_s), "held"))
        return 2;
    std::puts(qPrintable(folder.path()));
    std::fflush(stdout);
    if (arguments.value(2) == u"sleeps")
        sayAndSleep("ready");
    folder.setAutoRemove(false);
    return 0;
}

int keepAWorker(const QString &tag)
{
    ProjectWorkerManager workers;
    const QUuid project = QUuid::createUuid();
    const QUuid id = workers.startWorker(
        project, QDir::tempPath(), u"Vite"_s, testChildProgram(),
        {u"tag"_s, tag, u"ignore-term"_s, u"0"_s, u"linger"_s, u"60"_s, u"default-term"_s,
         u"print"_s, u"ready"_s, u"sleep"_s, u"60"_s});
    const auto ready = [&] {
        for (const ProjectWorker &worker : workers.workers(project)) {
            if (worker.id == id && worker.logs.contains(u"ready"_s))
                return true;
        }
        return false;
    };
    if (!QTest::qWaitFor(ready, 240000))
        return 2;
    sayAndSleep("ready");
}

int claimAPort(const QStringList &arguments)
{
    if (!TestPorts::claim(quint16(arguments.value(2).toUInt())))
        return 2;
    if (arguments.value(3) == u"sleeps")
        sayAndSleep("claimed");
    std::puts("claimed");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == u"stack" && arguments.size() == 3)
        return startTheStackAndHang(argc, argv, arguments.at(2));
    if (mode == u"kills-a-child")
        return killAChild();
    if (mode == u"sleeps")
        return sleepUntilKilled();
    if (mode == u"leaves" && arguments.size() == 3)
        return leaveASleep(arguments.at(2));
    if (mode == u"temporary")
        return makeATemporaryFolder(arguments);
    if (mode == u"claims")
        return claimAPort(arguments);
    if (mode == u"keeps-a-worker" && arguments.size() == 3)
        return keepAWorker(arguments.at(2));
    std::fputs("usage: calvora-test-abandoner stack LIST | kills-a-child | sleeps | leaves SECONDS"
               " | temporary [sleeps] | claims PORT | keeps-a-worker TAG\n",
               stderr);
    return 64;
}

#include "abandoner.moc"
