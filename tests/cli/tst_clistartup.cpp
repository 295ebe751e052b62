// SPDX-License-Identifier: GPL-3.0-or-later
// How the real executable is put together: a command maps none of the desktop's libraries, and
// a windowed start finds its library beside the executable or says plainly why it cannot.
#include "clisandbox.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

QString besideExecutable(const QString &name)
{
    return QFileInfo(calvoraExecutable()).dir().filePath(name);
}

} // namespace

class TestCliStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsLoadNoDesktopLibrary_data();
    void commandsLoadNoDesktopLibrary();
    void desktopLibraryThatCannotBeUsed_data();
    void desktopLibraryThatCannotBeUsed();
    void windowedStartFindsLibraryBesideExecutable();
};

void TestCliStartup::commandsLoadNoDesktopLibrary_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"help", "list", "status"})
        QTest::newRow(command) << QString::fromUtf8(command);
}

void TestCliStartup::commandsLoadNoDesktopLibrary()
{
    QFETCH(QString, command);
    CliSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(QDir().mkpath(sandbox.sites() + QStringLiteral("/blog")));
    sandbox.writeConfig({{QStringLiteral("webroot"), sandbox.sites()}});
    // The dynamic loader names every library it maps on standard error.
    sandbox.setVariable(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));

    const CliRun run = sandbox.run({command});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    QVERIFY(!run.out.isEmpty());
    const QString loaded = QString::fromLocal8Bit(run.err);
    QVERIFY2(loaded.contains(QStringLiteral("libQt6Core.so")), qPrintable(loaded.left(2000)));
    // The windows' libraries, and D-Bus and the network, which none of these commands uses:
    // mapping any of them is most of what such a command would cost.
    for (const char *library : {"libQt6Gui", "libQt6Widgets", "libQt6Svg", "libQt6WebEngine",
                                "libQt6DBus", "libQt6Network", "libcalvora_desktop"})
        QVERIFY2(!loaded.contains(QString::fromUtf8(library)), library);
}

void TestCliStartup::desktopLibraryThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("library"); // what lies beside the copy; empty: nothing
    QTest::addColumn<QString>("reason"); // besides the library's path
    QTest::newRow("missing") << QString() << QStringLiteral("No such file");
    QTest::newRow("not a library") << QStringLiteral("garbage") << QString();
    // A sound library that lacks the entry point: the other library built beside the executable.
    QTest::newRow("no entry point") << besideExecutable(QStringLiteral("libcalvora_filemanager.so"))
                                    << QStringLiteral("has no function calvora_desktop_main");
}

void TestCliStartup::desktopLibraryThatCannotBeUsed()
{
    QFETCH(QString, library);
    QFETCH(QString, reason);
    CliSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString folder = sandbox.path(QStringLiteral("copy"));
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/Calvora");
    QVERIFY(QFile::copy(calvoraExecutable(), copy));
    const QString placed = folder + QStringLiteral("/libcalvora_desktop.so");
    if (library == u"garbage")
        QVERIFY(TestFiles::write(placed, "not a library"));
    else if (!library.isEmpty())
        QVERIFY(QFile::copy(library, placed));
    sandbox.setVariable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sandbox.setVariable(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("ctest"));

    const CliRun run = sandbox.run({}, copy);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(err.startsWith(QStringLiteral("Calvora: cannot start the desktop application: ")),
             qPrintable(err));
    QVERIFY2(err.contains(placed) && err.contains(reason), qPrintable(err));
    QVERIFY(err.endsWith(u'\n'));
}

void TestCliStartup::windowedStartFindsLibraryBesideExecutable()
{
    CliSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // A library of the same name on the caller's library path must play no part.
    const QString decoy = sandbox.path(QStringLiteral("decoy"));
    QVERIFY(TestFiles::write(decoy + QStringLiteral("/libcalvora_desktop.so"), "not a library"));
    sandbox.setVariable(QStringLiteral("LD_LIBRARY_PATH"), decoy);
    sandbox.setVariable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sandbox.setVariable(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("ctest"));

    // Started through a link in another folder, as a desktop entry or a user's link would.
    QProcess app;
    app.setProcessEnvironment(sandbox.environment());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(sandbox.invocation(QStringLiteral("Calvora")), {});
    QVERIFY(app.waitForStarted());
    // Running as the one instance shows that the windowed application is up.
    const QString socket = sandbox.path(QStringLiteral("runtime/calvora-%1.sock").arg(::getuid()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || app.state() == QProcess::NotRunning, 20000);
    QVERIFY2(app.state() == QProcess::Running, app.readAllStandardError().constData());
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestCliStartup)
#include "tst_clistartup.moc"
