// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the desktop application: the time from starting the process to the main window's
// first frame, and the resident memory of the application once the local services run.
//
// Each run is a fresh process in its own private folder (the test mode keeps it away from the
// user's settings and from the system's files). Without a display the offscreen platform draws.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

QTextStream out(stdout);

struct Launch
{
    std::unique_ptr<QProcess> process;
    QString report;
};

Launch launch(const QString &program, const QTemporaryDir &folder, int index)
{
    Launch run;
    run.report = folder.filePath(QStringLiteral("report-%1").arg(index));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("bench"));
    env.insert(QStringLiteral("TMPDIR"), folder.path());
    env.insert(QStringLiteral("CALVORA_STARTUP_REPORT"), run.report);
    run.process = std::make_unique<QProcess>();
    run.process->setProcessEnvironment(env);
    run.process->setProgram(program);
    run.process->setStandardOutputFile(QProcess::nullDevice());
    run.process->setStandardErrorFile(folder.filePath(QStringLiteral("stderr-%1").arg(index)));
    return run;
}

bool waitForLine(const Launch &run, const QByteArray &line, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QFile file(run.report);
        if (file.open(QIODevice::ReadOnly) && file.readAll().split('\n').contains(line))
            return true;
        if (run.process->state() == QProcess::NotRunning)
            return false;
        QThread::usleep(500);
    }
    return false;
}

void stop(Launch &run)
{
    run.process->terminate();
    if (!run.process->waitForFinished(5000)) {
        run.process->kill();
        run.process->waitForFinished(2000);
    }
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The web stack outlives the application by design; the benchmark ends what it started.
void stopDaemons(const QString &folder)
{
    QDirIterator it(folder, {QStringLiteral("*.pid")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 pid = file.readAll().trimmed().toLongLong();
        if (pid > 1)
            ::kill(pid_t(pid), SIGTERM);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(CALVORA_EXECUTABLE);
    if (!QFile::exists(program)) {
        out << "Calvora not built at " << program << "\n";
        return 1;
    }
    QTemporaryDir folder;

    constexpr int runs = 7;
    QList<qint64> paints;
    for (int i = 0; i < runs; ++i) {
        Launch run = launch(program, folder, i);
        QElapsedTimer timer;
        timer.start();
        run.process->start();
        if (!waitForLine(run, "painted", 20000)) {
            out << "run " << i << ": no first frame\n";
            stop(run);
            return 1;
        }
        paints << timer.elapsed();
        stop(run);
        stopDaemons(folder.path());
    }
    std::sort(paints.begin(), paints.end());
    out << "start to first frame of the main window: median " << paints.at(runs / 2)
        << " ms, best " << paints.first() << " ms, worst " << paints.last()
        << " ms (target under 700 ms)\n";

    Launch run = launch(program, folder, runs);
    run.process->start();
    run.process->waitForStarted();
    const qint64 afterPaint = waitForLine(run, "painted", 20000) ? residentKiB(run.process->processId()) : -1;
    if (waitForLine(run, "running", 120000)) {
        QThread::sleep(2); // let the first health pass and the site scan settle
        const qint64 rss = residentKiB(run.process->processId());
        out << "resident memory: " << afterPaint / 1024 << " MiB after the first frame, "
            << rss / 1024 << " MiB with the local services running (target under 150 MB)\n";
    } else {
        out << "the local services did not start; see " << folder.path() << "\n";
        folder.setAutoRemove(false);
    }
    stop(run);
    stopDaemons(folder.path());
    return 0;
}
