// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the desktop application: the time from starting the process to the main window's
// first frame, beside the same time for a trivial Qt window (a label) measured in the same run,
// and the resident memory of the application once the local services run.
//
// Both programs draw on one X server (Xvfb, started here unless DISPLAY names a server) with a
// session bus of their own, and start in turn, so that whatever else the machine does weighs on
// both alike. The application starts as a user's would: in a private home whose data folder holds
// about 500 MB of caught mail, with onboarding done and the automatic start of the stack off (the
// stack would reach the real system outside the test mode). The memory figure comes from a run
// under the test mode, which starts the stack in a folder of its own after the first frame.
//
// Arguments name other builds of the executable (each with its libraries beside it) to measure in
// the same turns, so that changes can be weighed against each other in one run. With --keep it
// measures nothing: it prepares the homes, writes a script per program that starts it the way a
// run does (under $PROFILER when set), and keeps the display, the bus and the folder for them.
// --runs N sets the number of interleaved turns (25 by default).
#include "core/configstore.h"
#include "platform/userdefaults.h"
#include "runningapp.h"
#include "storedmail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>

#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QTextStream out(stdout);

struct Launch
{
    std::unique_ptr<QProcess> process;
    QString report;
};

Launch launch(const QString &program, const QProcessEnvironment &base, const QString &folder,
              int index)
{
    Launch run;
    run.report = folder + QStringLiteral("/report-%1").arg(index);
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("CALVORA_STARTUP_REPORT"), run.report);
    run.process = std::make_unique<QProcess>();
    run.process->setProcessEnvironment(env);
    run.process->setProgram(program);
    run.process->setStandardOutputFile(QProcess::nullDevice());
    run.process->setStandardErrorFile(folder + QStringLiteral("/stderr-%1").arg(index));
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

// The processor time the process has used, in milliseconds (of all its threads, not its
// children); -1 when it cannot be read.
qint64 processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the program's name, which may hold spaces: state is the first.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// Times to the first frame: from the start, and the processor time used by then, which
// depends less on what else the machine does.
struct Figures
{
    QList<qint64> times;
    QList<qint64> processor;
    static qint64 median(const QList<qint64> &values) { return values.at(values.size() / 2); }
    qint64 median() const { return median(times); }
    // The nearest rank: the time nine starts in ten stayed within.
    qint64 p90() const { return times.at((times.size() * 9 + 9) / 10 - 1); }
    void sort()
    {
        std::sort(times.begin(), times.end());
        std::sort(processor.begin(), processor.end());
    }
};

QString describe(const Figures &figures)
{
    return QStringLiteral("median %1 ms, p90 %5 ms (best %2, worst %3), processor time median "
                          "%4 ms")
        .arg(figures.median())
        .arg(figures.times.first())
        .arg(figures.times.last())
        .arg(Figures::median(figures.processor))
        .arg(figures.p90());
}

// The system's load average over the last minute.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine().split(' ').value(0).toDouble();
}

// Starts `program` and adds its time to the first frame to `figures`; false when none came.
bool timeFirstFrame(const QString &program, const QProcessEnvironment &env,
                    const QString &folder, int index, Figures *figures = nullptr)
{
    Launch run = launch(program, env, folder, index);
    QElapsedTimer timer;
    timer.start();
    run.process->start();
    const bool painted = waitForLine(run, "painted", 20000);
    const qint64 elapsed = timer.elapsed();
    const qint64 processor = processorMs(run.process->processId());
    stop(run);
    if (painted && figures) {
        figures->times << elapsed;
        figures->processor << processor;
    }
    return painted;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(CALVORA_EXECUTABLE);
    const QString anchor = QStringLiteral(TRIVIAL_WINDOW_EXECUTABLE);
    QStringList arguments = app.arguments().mid(1);
    // --keep: the folder stays, with a script per build that starts it as a run here does (for a
    // profiler), and the helpers are left running for it.
    const bool keep = arguments.removeAll(QStringLiteral("--keep")) > 0;
    // --runs N: the number of interleaved turns.
    int runs = 25;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs"));
        at >= 0 && at + 1 < arguments.size()) {
        runs = std::max(1, arguments.at(at + 1).toInt());
        arguments.remove(at, 2);
    }
    const QStringList programs = QStringList {program} + arguments;
    for (const QString &path : programs + QStringList {anchor}) {
        if (!QFileInfo(path).isExecutable()) {
            out << "not built: " << path << "\n";
            return 1;
        }
    }
    QTemporaryDir folder;
    const QString root = folder.path();

    // Without -noreset the server resets whenever its last client leaves, recompiling its keymap
    // while the next program connects: a start just after the short-lived Qt window (whose end
    // left the server without clients) waited 50-100 ms in its QApplication for that, where a
    // desktop session, whose other clients stay, never resets.
    ReadyLineProcess server;
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        if (!server.start(QStringLiteral("Xvfb"),
                          {QStringLiteral("-displayfd"), QStringLiteral("1"),
                           QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1920x1080x24"), QStringLiteral("-noreset"),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp")})) {
            out << "no display: set DISPLAY or install Xvfb\n";
            return 1;
        }
        display = u':' + server.line();
    }
    ReadyLineProcess bus;
    if (!bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")})) {
        out << "no session bus: install dbus-daemon\n";
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.line());
    const QString runtime = root + QStringLiteral("/runtime");
    const QString temporary = root + QStringLiteral("/tmp");
    for (const QString &path : {runtime, temporary})
        QDir().mkpath(path);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), temporary);

    // A home of its own for each build, whose desktop entry names it: one shared home would
    // have each start rewrite the entry of the build before. The mail file is one, linked
    // into every data folder.
    QString mailFile;
    qint64 storeSize = 0;
    QList<QProcessEnvironment> environments;
    for (qsizetype b = 0; b <= programs.size(); ++b) {
        const QString home = root + QStringLiteral("/home-%1").arg(b);
        QProcessEnvironment own = env;
        own.insert(QStringLiteral("HOME"), home);
        own.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        own.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        own.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        own.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environments << own;
        if (b == programs.size())
            break; // the Qt window's

        // The application's data folder as it finds it from the environment above.
        ConfigStore config(home + QStringLiteral("/.local/share"));
        AppConfig settings = config.config();
        settings.autoStart = false;
        config.setConfig(settings);
        // Outside the test mode a started stack would change the real system: never run
        // without knowing that it stays off.
        if (!config.save()
            || ConfigStore(home + QStringLiteral("/.local/share")).config().autoStart) {
            out << "cannot turn the automatic start off in " << config.configPath() << "\n";
            return 1;
        }
        UserDefaults(home + QStringLiteral("/.config/Calvora/Calvora.conf"))
            .setValue(QStringLiteral("hasCompletedOnboarding"), true);
        if (mailFile.isEmpty()) {
            mailFile = config.dbPath();
            if (!StoredMail::writeFile(mailFile, 500, 1000 * 1000)) {
                out << "cannot write the mail store at " << mailFile << "\n";
                return 1;
            }
            storeSize = QFileInfo(mailFile).size();
        } else if (!QDir().mkpath(config.mailDir())
                   || ::link(QFile::encodeName(mailFile).constData(),
                             QFile::encodeName(config.dbPath()).constData())
                       != 0) {
            out << "cannot link the mail store into " << config.mailDir() << "\n";
            return 1;
        }
    }

    // One start of each first, so that all read their files from the page cache and the
    // application's first-start work (its desktop entry) is done.
    int index = 0;
    for (qsizetype b = 0; b <= programs.size(); ++b) {
        const QString path = b < programs.size() ? programs.at(b) : anchor;
        if (!timeFirstFrame(path, environments.at(b), root, index++)) {
            out << "no first frame from " << path << "; see " << root << "\n";
            folder.setAutoRemove(false);
            return 1;
        }
    }

    if (keep) {
        const auto quoted = [](QString text) {
            text.replace(u'\'', QStringLiteral("'\\''"));
            text.prepend(u'\'');
            text.append(u'\'');
            return text;
        };
        for (qsizetype b = 0; b <= programs.size(); ++b) {
            QFile script(root + QStringLiteral("/start-%1.sh").arg(b));
            if (!script.open(QIODevice::WriteOnly))
                return 1;
            QTextStream text(&script);
            text << "#!/bin/sh\n";
            const QProcessEnvironment &own = environments.at(b);
            for (const QString &name : own.keys())
                text << "export " << name << '=' << quoted(own.value(name)) << '\n';
            text << "export CALVORA_STARTUP_REPORT="
                 << quoted(root + QStringLiteral("/report-kept")) << '\n'
                 << "exec ${PROFILER} " << quoted(b < programs.size() ? programs.at(b) : anchor)
                 << " \"$@\"\n";
            text.flush();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
            out << "to start " << (b < programs.size() ? programs.at(b) : anchor) << ": "
                << script.fileName() << "\n";
        }
        out << "the display and the bus run until this program gets SIGINT or SIGTERM\n";
        out.flush();
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        int received = 0;
        sigwait(&ending, &received);
        folder.setAutoRemove(false);
        return 0;
    }


    Figures trivial;
    QList<Figures> builds(programs.size());
    const double loadBefore = loadAverage();
    // Each turn starts with the next one of them, so that none always follows the same
    // program (a start just after another's end is not like one after a pause).
    const qsizetype count = programs.size() + 1;
    for (int i = 0; i < runs; ++i) {
        for (qsizetype n = 0; n < count; ++n) {
            const qsizetype b = (i + n) % count;
            const bool isAnchor = b == programs.size();
            const QString path = isAnchor ? anchor : programs.at(b);
            if (!timeFirstFrame(path, environments.at(b), root, index++,
                                isAnchor ? &trivial : &builds[b])) {
                out << "run " << i << ": no first frame from " << path << "; see " << root
                    << "\n";
                folder.setAutoRemove(false);
                return 1;
            }
        }
    }
    trivial.sort();
    out << "start to first frame (the clock starts as the process is started, and stops once its "
           "report says it painted), "
        << runs << " interleaved runs each on display " << display << ", load average "
        << loadBefore << " before and " << loadAverage() << " after, " << storeSize / 1000000
        << " MB of stored mail:\n"
        << "  a Qt window with a label: " << describe(trivial) << "\n";
    for (qsizetype b = 0; b < programs.size(); ++b) {
        builds[b].sort();
        out << "  Calvora's main window" << (b == 0 ? QString() : u" ("_s + programs.at(b) + u')')
            << ": " << describe(builds[b]) << "; "
            << QString::number(double(builds[b].median()) / double(trivial.median()), 'f', 2)
            << "x the Qt window's median (target at most 1.2x), "
            << QString::number(double(builds[b].p90()) / double(trivial.p90()), 'f', 2)
            << "x its p90 (target at most 1.5x)\n";
    }
    if (QFileInfo(mailFile).size() != storeSize)
        out << "the mail store changed size while the application started and quit\n";

    // The memory of a run under the test mode, which starts the stack after the first frame.
    QProcessEnvironment testMode = environments.constFirst();
    testMode.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("bench"));
    Launch run = launch(program, testMode, root, index++);
    run.process->start();
    run.process->waitForStarted();
    const qint64 afterPaint = waitForLine(run, "painted", 20000) ? residentKiB(run.process->processId()) : -1;
    if (waitForLine(run, "running", 120000)) {
        QThread::sleep(2); // let the first health pass and the site scan settle
        const qint64 rss = residentKiB(run.process->processId());
        out << "resident memory: " << afterPaint / 1024 << " MiB after the first frame, "
            << rss / 1024 << " MiB with the local services running (target under 150 MB)\n";
    } else {
        out << "the local services did not start; see " << root << "\n";
        folder.setAutoRemove(false);
    }
    stop(run);
    stopDaemons(temporary);
    return 0;
}
