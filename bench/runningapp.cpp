// SPDX-License-Identifier: GPL-3.0-or-later
#include "runningapp.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <csignal>

#include <unistd.h>

// Launches helper programs and the benched application inside a private environment, and ends them
// again. The RunningApp constructor reads a display number and a bus address as the first output
// line of its ReadyLineProcess helpers and puts them into m_environment. Each start() ends the run
// before it, copies that environment and adds the path of a new report file, which waitFor() polls
// against the clock begun at launch. A constructor that fails returns before m_environment is
// filled, so problem() must be empty before start() is called.
bool ReadyLineProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start();
    QElapsedTimer timer;
    timer.start();
    // A read can bring just part of a line, so the wait repeats until a newline is in. Each wait
    // gets what is left of the ten seconds: 6000 ms once 4000 have gone.
    while (!m_process.canReadLine() && timer.elapsed() < 10000) {
        if (!m_process.waitForReadyRead(int(10000 - timer.elapsed())))
            break;
    }
    m_line = QString::fromUtf8(m_process.readLine().trimmed());
    return !m_line.isEmpty();
}

ReadyLineProcess::~ReadyLineProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    // Returns at once when the process has already ended; after a kill it waits for the end to
    // take effect.
    m_process.waitForFinished(1000);
}

namespace {

// The number after `key` in the process's file of `name` under /proc, whose lines are a key and
// its value; -1 when it cannot be read.
qint64 procNumber(qint64 pid, const char *name, QByteArrayView key)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The key carries its colon and must begin the line, so "write_bytes:" does not match
        // "cancelled_write_bytes:". From "VmRSS:   1234 kB" the cut leaves "1234 kB", whose first
        // word gives 1234.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

qint64 residentKiB(qint64 pid)
{
    return procNumber(pid, "status", "VmRSS:");
}

qint64 bytesWrittenToDisk(qint64 pid)
{
    return procNumber(pid, "io", "write_bytes:");
}

void stopDaemons(const QString &folder)
{
    QDirIterator it(folder, {QStringLiteral("*.pid")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 pid = file.readAll().trimmed().toLongLong();
        // An empty or garbled file gives 0, and kill() with 0 would signal the bench's own process
        // group. A negative number would signal other groups, and 1 is init.
        if (pid > 1)
            ::kill(pid_t(pid), SIGTERM);
    }
}

RunningApp::RunningApp(const QString &program)
    : m_program(program)
{
    if (!m_folder.isValid()) {
        m_problem = QStringLiteral("no temporary folder");
        return;
    }
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        // -noreset: a desktop session's server never resets between its clients.
        m_display = std::make_unique<ReadyLineProcess>();
        // With -displayfd the server picks a free display itself and prints its number on
        // descriptor 1 once it is ready: "99" becomes ":99" below.
        if (!m_display->start(QStringLiteral("Xvfb"),
                              {QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1920x1080x24"), QStringLiteral("-noreset"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")})) {
            m_problem = QStringLiteral("no display: set DISPLAY or install Xvfb");
            return;
        }
        display = u':' + m_display->line();
    }
    m_bus = std::make_unique<ReadyLineProcess>();
    // --nofork keeps the daemon a direct child, so that ReadyLineProcess can end it.
    if (!m_bus->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")})) {
        m_problem = QStringLiteral("no session bus: install dbus-daemon");
        return;
    }
    const QString root = m_folder.path();
    const QString home = root + QStringLiteral("/home");
    const QString runtime = root + QStringLiteral("/runtime");
    const QString temporary = root + QStringLiteral("/tmp");
    for (const QString &path : {home, runtime, temporary})
        QDir().mkpath(path);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
    m_environment = QProcessEnvironment::systemEnvironment();
    // Inherited from the bench, this would put every run in test mode; start() sets it only when
    // asked.
    m_environment.remove(QStringLiteral("XCTestConfigurationFilePath"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.insert(QStringLiteral("DISPLAY"), display);
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->line());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // stop() looks for the *.pid files in this same folder, so the two paths must change together.
    m_environment.insert(QStringLiteral("TMPDIR"), temporary);
    m_environment.insert(QStringLiteral("HOME"), home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
}

// Must stop here, while m_folder still exists, since stop() reads the pid files inside it.
RunningApp::~RunningApp()
{
    stop();
}

QString RunningApp::dataFolder() const
{
    return m_folder.path() + QStringLiteral("/home/.local/share");
}

QString RunningApp::settingsFile() const
{
    return m_folder.path() + QStringLiteral("/home/.config/Calvora/Calvora.conf");
}

bool RunningApp::start(const QStringList &arguments, bool testMode)
{
    stop();
    // A new name for each run, so that waitFor() cannot find a line left by the run before.
    m_report = m_folder.path() + QStringLiteral("/report-%1").arg(++m_runs);
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("CALVORA_STARTUP_REPORT"), m_report);
    if (testMode)
        environment.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("bench"));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_folder.path() + QStringLiteral("/stderr-%1").arg(m_runs));
    // Started before the process, so that the times include its creation.
    m_started.start();
    m_process.start();
    return m_process.waitForStarted();
}

// Both the result and timeoutMs count from start(), not from this call: called 3000 ms after the
// start with 5000, it waits about 2000 more. The report is read anew at each turn, and only a
// whole line matches.
std::optional<qint64> RunningApp::waitFor(const QByteArray &line, int timeoutMs)
{
    while (m_started.elapsed() < timeoutMs) {
        QFile file(m_report);
        if (file.open(QIODevice::ReadOnly) && file.readAll().split('\n').contains(line))
            return m_started.elapsed();
        if (m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        QThread::usleep(500);
    }
    return std::nullopt;
}

qint64 RunningApp::pid() const
{
    return m_process.processId();
}

qint64 RunningApp::residentKiB() const
{
    return ::residentKiB(pid());
}

void RunningApp::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    // Done even when the application has already ended, as its daemons may still run.
    stopDaemons(m_folder.path() + QStringLiteral("/tmp"));
}
