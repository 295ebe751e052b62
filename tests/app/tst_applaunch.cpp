// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable: a windowed launch keeps running as the one instance, and a second launch
// with a link hands the link over and ends at once; under the test harness it starts no server
// of its own and leaves nothing behind.
#include "platform/processinfo.h"
#include "platform/socketplace.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment environmentFor(const QTemporaryDir &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XCTestConfigurationFilePath"_s, u"ctest"_s);
    env.insert(u"TMPDIR"_s, folder.path());
    return env;
}

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The php-fpm processes that name the folder in their command line or hold a file below it.
QList<pid_t> phpFpmWithin(const QString &folder)
{
    QList<pid_t> found;
    for (const pid_t pid : ProcessInfo::allProcesses()) {
        if (!ProcessInfo::name(pid).contains(u"php-fpm"_s))
            continue;
        bool inside = ProcessInfo::arguments(pid).join(u' ').contains(folder);
        for (const QString &file : ProcessInfo::openFiles(pid))
            inside = inside || file.startsWith(folder + u'/');
        if (inside)
            found.append(pid);
    }
    return found;
}

} // namespace

class TestAppLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondLaunchHandsItsLinkToTheFirst_data();
    void secondLaunchHandsItsLinkToTheFirst();
    void aHarnessRunStartsNoPoolAndLeavesNothing();
};

void TestAppLaunch::secondLaunchHandsItsLinkToTheFirst_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("a short temporary folder") << 0;
    // Its socket's path would not fit the kernel's address there.
    QTest::newRow("a temporary folder 120 characters long") << 120;
}

void TestAppLaunch::secondLaunchHandsItsLinkToTheFirst()
{
    QFETCH(int, depth);
    QTemporaryDir base;
    QString path = base.path();
    while (path.size() < depth)
        path += path.size() % 30 == 0 ? u"/f"_s : u"f"_s;
    path.truncate(std::max<qsizetype>(depth, base.path().size()));
    QVERIFY(QDir().mkpath(path));
    QTemporaryDir folder(path + u"/l-XXXXXX"_s);
    QVERIFY(folder.isValid());
    const QString program = QStringLiteral(CALVORA_EXECUTABLE);
    const QString socket
        = *SocketPlace::forPath(folder.filePath(u"calvora-%1.sock"_s.arg(::getuid())));

    QProcess first;
    first.setProcessEnvironment(environmentFor(folder));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

    QProcess second;
    second.setProcessEnvironment(environmentFor(folder));
    second.setStandardOutputFile(QProcess::nullDevice());
    second.start(program, {u"calvora://section?name=Logs"_s});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // The first instance answered the link: its debug log names it.
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log = QString::fromUtf8(TestFiles::read(findFile(folder.path(), u"calvora_debug.log"_s))))
            .contains(u"🔗 Incoming URL scheme: calvora://section"_s),
        15000);

    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

void TestAppLaunch::aHarnessRunStartsNoPoolAndLeavesNothing()
{
    if (!requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("php-fpm 8.2 is not installed: a pool could not start either way");
    // A site in the home's web folder, as a developer's machine has: a scan finds it and writes
    // its server block, which would bring its pool up.
    QTemporaryDir folder;
    const QString home = folder.filePath(u"home"_s);
    QVERIFY(TestFiles::write(home + u"/Sites/demo/index.php"_s, "<?php echo 1;"));
    QProcessEnvironment env = environmentFor(folder);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(QStringLiteral(CALVORA_EXECUTABLE), {});
    QVERIFY(app.waitForStarted());
    // A failed row still ends what it started: the application the way it stops its pools, then
    // any pool left over.
    const auto stopAll = qScopeGuard([&app, &folder] {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(20000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        for (const pid_t pid : phpFpmWithin(folder.path()))
            ::kill(pid, SIGTERM);
    });

    // The block is written after the site's pool was seen to, so by then a pool would run.
    QString block;
    QTRY_VERIFY_WITH_TIMEOUT(!(block = findFile(folder.path(), u"demo.conf"_s)).isEmpty(), 30000);
    const QString harnessFolder = block.left(block.indexOf(u"/Calvora/"_s));
    QVERIFY2(QFileInfo(harnessFolder).fileName().startsWith(u"CalvoraTests-"_s), qPrintable(block));
    QVERIFY2(phpFpmWithin(folder.path()).isEmpty(), "the harness run started a PHP-FPM pool");

    app.terminate();
    QVERIFY2(app.waitForFinished(20000), "the application did not quit on SIGTERM");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY2_WITH_TIMEOUT(phpFpmWithin(folder.path()).isEmpty(),
                              "a PHP-FPM pool outlived the harness run", 10000);
    QVERIFY2(!QFileInfo::exists(harnessFolder), qPrintable(harnessFolder));
}

QTEST_GUILESS_MAIN(TestAppLaunch)
#include "tst_applaunch.moc"
