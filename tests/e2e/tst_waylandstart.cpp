// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable on a Wayland desktop, as a GNOME or KDE session starts it, and offscreen:
// it draws its main window, takes links to other sections, opens the Settings and Mailbox
// windows and quits with status 0; its first-run sheet stays on the output. The compositor is
// Weston's headless back end on a runtime folder of the test's own.
#include "missingtools.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString westonProgram = u"/usr/bin/weston"_s;
const QString socketName = u"calvora-test-wayland"_s;

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Ends a program the test started: asked first, killed when it does not go.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestWaylandStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void executableStartsTakesLinksAndQuits_data();
    void executableStartsTakesLinksAndQuits();
    void settingsAndMailboxWindowsOpen_data();
    void settingsAndMailboxWindowsOpen();
    void firstRunSheetGrowsOnlyWhereItCanMove_data();
    void firstRunSheetGrowsOnlyWhereItCanMove();

private:
    // The row's desktop session: its compositor started when the row asks for one, and the
    // environment of a program started in it. `env` stays empty when the test ends here, skipped
    // or failed: the compositor is not installed or did not come up.
    void openSession(QProcessEnvironment &env);
    // Starts the compositor on the runtime folder when the row asks for one; fails the test when
    // it does not come up.
    void startCompositor(bool wanted);
    // The environment of a desktop session in the test's own home: `platform` is what
    // QT_QPA_PLATFORM holds, empty for none (Qt then follows XDG_SESSION_TYPE).
    QProcessEnvironment session(const QString &platform, const QString &desktop) const;
    // Runs the windows probe under the harness to its end: what it printed, and with it what it
    // said on its error output (for a failure's message). Fails the test unless it ended with
    // status 0.
    void runProbe(QProcessEnvironment env, const QStringList &arguments, QString &printed,
                  QString &said);

    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_weston;
};

void TestWaylandStart::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    for (const QString &name : {u"runtime"_s, u"home"_s, u"tmp"_s})
        QVERIFY(QDir(m_folder->path()).mkpath(name));
    QFile::setPermissions(m_folder->filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestWaylandStart::cleanup()
{
    stop(m_weston);
    m_folder.reset();
}

void TestWaylandStart::startCompositor(bool wanted)
{
    if (!wanted)
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, m_folder->filePath(u"runtime"_s));
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"DISPLAY"_s);
    m_weston.setProcessEnvironment(env);
    m_weston.setStandardOutputFile(m_folder->filePath(u"weston.log"_s));
    m_weston.setStandardErrorFile(m_folder->filePath(u"weston.log"_s), QIODevice::Append);
    m_weston.start(westonProgram, {u"--backend=headless-backend.so"_s, u"--socket="_s + socketName,
                                   u"--no-config"_s, u"--idle-time=0"_s});
    QVERIFY(m_weston.waitForStarted());
    const QString socket = m_folder->filePath(u"runtime/"_s + socketName);
    // The socket is made once the compositor listens on it.
    (void)QTest::qWaitFor([&] { return QFile::exists(socket) || m_weston.state() != QProcess::Running; },
                    20000);
    QVERIFY2(QFile::exists(socket) && m_weston.state() == QProcess::Running,
             TestFiles::read(m_folder->filePath(u"weston.log"_s)).constData());
}

void TestWaylandStart::openSession(QProcessEnvironment &env)
{
    QFETCH(QString, platform);
    QFETCH(QString, desktop);
    QFETCH(bool, compositor);
    if (compositor && !QFileInfo(westonProgram).isExecutable())
        SKIP_OR_FAIL_MISSING_TOOL("weston is not installed");
    startCompositor(compositor);
    if (QTest::currentTestFailed())
        return;
    env = session(platform, desktop);
}

QProcessEnvironment TestWaylandStart::session(const QString &platform,
                                              const QString &desktop) const
{
    const QString home = m_folder->filePath(u"home"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Not under the harness: a user's start, in a home that goes with the test.
    env.remove(u"XCTestConfigurationFilePath"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    if (!platform.isEmpty())
        env.insert(u"QT_QPA_PLATFORM"_s, platform);
    env.insert(u"WAYLAND_DISPLAY"_s, socketName);
    env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
    env.insert(u"XDG_CURRENT_DESKTOP"_s, desktop);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_folder->filePath(u"runtime"_s));
    env.insert(u"TMPDIR"_s, m_folder->filePath(u"tmp"_s));
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    return env;
}

void TestWaylandStart::runProbe(QProcessEnvironment env, const QStringList &arguments,
                                QString &printed, QString &said)
{
    // The assembled application under the harness, whose data goes with the run.
    env.insert(u"XCTestConfigurationFilePath"_s, u"ctest"_s);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setStandardErrorFile(m_folder->filePath(u"probe.log"_s));
    probe.start(QStringLiteral(WINDOWS_PROBE), arguments);
    QVERIFY(probe.waitForStarted());
    const auto ended = qScopeGuard([&probe] { stop(probe); });
    const bool finished = probe.waitForFinished(120000);
    printed = QString::fromUtf8(probe.readAllStandardOutput());
    said = printed + QString::fromUtf8(TestFiles::read(m_folder->filePath(u"probe.log"_s)));
    QVERIFY2(finished, qPrintable(said));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit, qPrintable(said));
    QVERIFY2(probe.exitCode() == 0, qPrintable(said));
}

namespace {

void addSessions()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("compositor");
    QTest::newRow("wayland asked for") << u"wayland"_s << u"GNOME"_s << true;
    QTest::newRow("wayland of a GNOME session") << QString() << u"GNOME"_s << true;
    QTest::newRow("wayland of a KDE session") << QString() << u"KDE"_s << true;
    QTest::newRow("offscreen") << u"offscreen"_s << u"GNOME"_s << false;
}

} // namespace

void TestWaylandStart::executableStartsTakesLinksAndQuits_data()
{
    addSessions();
}

void TestWaylandStart::executableStartsTakesLinksAndQuits()
{
    QFETCH(bool, compositor);
    QProcessEnvironment env;
    openSession(env);
    if (env.isEmpty())
        return;
    const QString report = m_folder->filePath(u"report"_s);
    env.insert(u"CALVORA_STARTUP_REPORT"_s, report);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(m_folder->filePath(u"calvora.log"_s));
    app.start(QStringLiteral(CALVORA_EXECUTABLE), {});
    QVERIFY(app.waitForStarted());
    const auto ended = qScopeGuard([&app] { stop(app); });
    const auto output = [this, &app]() -> QString {
        return u"status %1 (%2): "_s.arg(app.exitCode())
                   .arg(app.state() != QProcess::NotRunning  ? u"running"_s
                        : app.exitStatus() == QProcess::CrashExit ? u"crashed"_s
                                                                 : u"exited"_s)
            + QString::fromUtf8(TestFiles::read(m_folder->filePath(u"calvora.log"_s)));
    };

    // The main window's first frame.
    QTRY_VERIFY2_WITH_TIMEOUT(TestFiles::read(report).split('\n').contains("painted")
                                  || app.state() == QProcess::NotRunning,
                              qPrintable(output()), 60000);
    QVERIFY2(app.state() == QProcess::Running, qPrintable(output()));

    // A second launch hands its link to the running one and ends.
    const QStringList links = {u"calvora://section?name=General"_s,
                               u"calvora://section?name=Mailbox"_s};
    for (const QString &link : links) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setStandardOutputFile(QProcess::nullDevice());
        second.setStandardErrorFile(QProcess::nullDevice());
        second.start(QStringLiteral(CALVORA_EXECUTABLE), {link});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }
    const auto answered = [this] {
        const QString log = QString::fromUtf8(
            TestFiles::read(findFile(m_folder->filePath(u"home"_s), u"calvora_debug.log"_s)));
        return log.count(u"🔗 Incoming URL scheme: calvora://section"_s);
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), int(links.size()), 30000);
    QVERIFY2(app.state() == QProcess::Running, qPrintable(output()));

    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "the application did not quit on SIGTERM");
    QVERIFY2(app.exitStatus() == QProcess::NormalExit, qPrintable(output()));
    QCOMPARE(app.exitCode(), 0);
    if (compositor)
        QCOMPARE(m_weston.state(), QProcess::Running);
}

void TestWaylandStart::settingsAndMailboxWindowsOpen_data()
{
    addSessions();
}

void TestWaylandStart::settingsAndMailboxWindowsOpen()
{
    QFETCH(bool, compositor);
    QProcessEnvironment env;
    openSession(env);
    if (env.isEmpty())
        return;
    QString printed;
    QString said;
    runProbe(env, {}, printed, said);
    if (QTest::currentTestFailed())
        return;
    const QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(u"platform "_s + (compositor ? u"wayland"_s : u"offscreen"_s)),
             qPrintable(said));
    for (const QString &window : {u"main"_s, u"settings"_s, u"mailbox"_s})
        QVERIFY2(lines.contains(u"drawn "_s + window), qPrintable(said));
    // No status notifier host answers here: the application goes on as on a desktop without a
    // tray, the main window its way in.
    QVERIFY2(lines.contains(u"tray none, quits with the window"_s), qPrintable(said));
    if (compositor)
        QCOMPARE(m_weston.state(), QProcess::Running);
}

void TestWaylandStart::firstRunSheetGrowsOnlyWhereItCanMove_data()
{
    addSessions();
}

// A compositor places the first-run sheet once, where it fits at the size it shows at, and lets
// no client move it: a sheet that grew after (a start's cards, toasts) reached past the bottom of
// the output with its buttons. There it keeps its height and its step scrolls; offscreen, where
// the sheet moves itself back up, the same content makes it grow.
void TestWaylandStart::firstRunSheetGrowsOnlyWhereItCanMove()
{
    QFETCH(bool, compositor);
    QProcessEnvironment env;
    openSession(env);
    if (env.isEmpty())
        return;
    // Headless, the compositor has no seat; Qt's text input would look for one.
    env.insert(u"QT_IM_MODULE"_s, u"none"_s);
    QString printed;
    QString said;
    runProbe(env, {u"--onboarding"_s}, printed, said);
    if (QTest::currentTestFailed())
        return;
    const auto height = [&printed](const QString &when) {
        const QRegularExpressionMatch match
            = QRegularExpression(u"^sheet "_s + when + u" (\\d+)$"_s,
                                 QRegularExpression::MultilineOption)
                  .match(printed);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const int shown = height(u"shown"_s);
    const int after = height(u"after"_s);
    QVERIFY2(shown > 0 && after > 0, qPrintable(said));
    QVERIFY2(compositor ? after == shown : after > shown,
             qPrintable(u"shown %1 px high, then %2 px"_s.arg(shown).arg(after)));
}

QTEST_GUILESS_MAIN(TestWaylandStart)
#include "tst_waylandstart.moc"
