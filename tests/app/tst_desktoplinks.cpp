// SPDX-License-Identifier: GPL-3.0-or-later
// Links of the application's scheme opened from the desktop: the launcher entry Calvora writes
// is valid, makes Calvora the scheme's handler, and the desktop's own openers start it so that
// the running instance gets the link. Home, data and configuration folders are the test's own.
#include "app/desktopintegration.h"
#include "childprocess.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class TestDesktopLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void entryIsValid();
    void openerReachesTheRunningInstance_data();
    void openerReachesTheRunningInstance();
    void cleanupTestCase();

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    QTemporaryDir m_root;
    QProcess m_running;
};

void TestDesktopLinks::initTestCase()
{
    QVERIFY(requireProgram(u"/usr/bin/desktop-file-validate"_s));
    QVERIFY(requireProgram(u"/usr/bin/xdg-open"_s));
    QVERIFY(requireProgram(u"/usr/bin/gio"_s));
    for (const char *folder : {"home", "data", "config", "tmp"})
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
    // This process's own user, as the application and the desktop's tools see it: registering
    // the handler changes nothing of the real user's.
    qputenv("HOME", QFile::encodeName(path(u"home"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(u"config"_s)));
    qputenv("TMPDIR", QFile::encodeName(path(u"tmp"_s)));
    // A display session without a desktop environment the openers know, where they read the
    // launcher entries themselves. The application draws off-screen whatever the display.
    for (const char *name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER"})
        qunsetenv(name);
    qputenv("DISPLAY", ":97");
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QVERIFY(DesktopIntegration::install(QStringLiteral(CALVORA_EXECUTABLE), path(u"data"_s)));
    // The handler is registered in the background.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(path(u"config/mimeapps.list"_s))
                                 .contains("x-scheme-handler/calvora=calvora.desktop"),
                             15000);

    const QString socket = path(u"tmp/calvora-%1.sock"_s.arg(::getuid()));
    m_running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_running.setStandardOutputFile(QProcess::nullDevice());
    m_running.start(QStringLiteral(CALVORA_EXECUTABLE), {});
    QVERIFY(m_running.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
}

void TestDesktopLinks::cleanupTestCase()
{
    if (m_running.state() == QProcess::NotRunning)
        return;
    m_running.terminate();
    QVERIFY(m_running.waitForFinished(10000));
}

void TestDesktopLinks::entryIsValid()
{
    const QString entry = path(u"data/applications/calvora.desktop"_s);
    const ChildRun validate = runChild(u"/usr/bin/desktop-file-validate"_s, {entry});
    QVERIFY2(validate.succeeded(), validate.stdOut.constData());
    // Warnings and hints too.
    QCOMPARE(validate.stdOut, QByteArray());
}

void TestDesktopLinks::openerReachesTheRunningInstance_data()
{
    QTest::addColumn<QStringList>("opener");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("logged"); // scheme and host: each row's link has a host of its own
    QTest::newRow("xdg-open") << QStringList {u"/usr/bin/xdg-open"_s}
                              << u"calvora://section?name=Logs"_s << u"calvora://section"_s;
    QTest::newRow("gio open") << QStringList {u"/usr/bin/gio"_s, u"open"_s}
                              << u"calvora://open?site=blog"_s << u"calvora://open"_s;
}

void TestDesktopLinks::openerReachesTheRunningInstance()
{
    QFETCH(QStringList, opener);
    QFETCH(QString, link);
    QFETCH(QString, logged);
    const ChildRun open = runChild(opener.takeFirst(), opener << link, {}, {}, 30000);
    QVERIFY2(open.succeeded(), open.stdErr.constData());

    // The running instance answered the link: its debug log names it.
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromUtf8(TestFiles::read(findFile(path(u"tmp"_s), u"calvora_debug.log"_s)))
            .contains(u"🔗 Incoming URL scheme: "_s + logged),
        15000);
    QCOMPARE(m_running.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestDesktopLinks)
#include "tst_desktoplinks.moc"
