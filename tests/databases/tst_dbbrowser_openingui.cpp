// SPDX-License-Identifier: GPL-3.0-or-later
// Handing the connected database to the application the desktop registers for it.
#include "browserfixture.h"
#include "missingtools.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks what openInGUI() tells the user through a toast and which URL it hands to the desktop,
// first with no application registered and then with one. Before each test function, init() points
// the XDG variables at new, empty folders. registerApplication() reads those variables back to
// find where to write, so it relies on init() having run. The tests then compare lastToast() with
// the exact expected text, and f.desktop.opened with the URLs handed over so far.
class TstDbBrowserOpenInGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void sqliteFile();
    void serverEngines();

private:
    // Registers a desktop entry as the default application of the MIME type.
    void registerApplication(const QString &mimeType, const QString &desktopId);
    QString lastToast(const BrowserFixture &f) const;

    // One temporary folder serves the whole run; each test function gets its own subfolder in it,
    // named by a fresh UUID.
    QTemporaryDir m_xdg;
};

void TstDbBrowserOpenInGui::initTestCase()
{
    if (!QFileInfo::exists(u"/usr/bin/xdg-mime"_s))
        SKIP_OR_FAIL_MISSING_TOOL("xdg-mime is not installed");
}

void TstDbBrowserOpenInGui::init()
{
    // Fresh, empty XDG folders: nothing is registered until a test says so.
    const QString root = m_xdg.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (const char *folder : {"config", "data/applications"})
        QDir().mkpath(root + u'/' + QLatin1StringView(folder));
    qputenv("XDG_CONFIG_HOME", (root + u"/config"_s).toUtf8());
    // The system-wide search paths move too, or an application installed on the machine could be
    // found where a test expects none.
    qputenv("XDG_CONFIG_DIRS", (root + u"/config"_s).toUtf8());
    qputenv("XDG_DATA_HOME", (root + u"/data"_s).toUtf8());
    qputenv("XDG_DATA_DIRS", (root + u"/data"_s).toUtf8());
    // A desktop named here could bring its own mimeapps list into the lookup.
    qunsetenv("XDG_CURRENT_DESKTOP");
}

// A failed QVERIFY in here returns from this helper only; the calling test is marked as failed but
// carries on.
void TstDbBrowserOpenInGui::registerApplication(const QString &mimeType, const QString &desktopId)
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY(TestFiles::write(data + u"/applications/"_s + desktopId,
                             "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %u\n"
                             "MimeType="
                                 + mimeType.toUtf8() + ";\n"));
    QFile list(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/mimeapps.list"_s);
    QVERIFY(list.open(QIODevice::Append));
    // The group header goes in once, so later calls append under it: "[Default Applications]",
    // then "application/vnd.sqlite3=lite-viewer.desktop".
    if (list.size() == 0)
        list.write("[Default Applications]\n");
    // The buffered lines reach the disk when the QFile is destroyed on return, before the caller
    // asks for a handler.
    list.write(mimeType.toUtf8() + '=' + desktopId.toUtf8() + '\n');
}

QString TstDbBrowserOpenInGui::lastToast(const BrowserFixture &f) const
{
    const QList<AppToast> &toasts = f.stack.presenter.activeToasts();
    if (toasts.isEmpty())
        return {};
    const AppToast &toast = toasts.constLast();
    return toastTypeName(toast.type) + u": "_s + toast.title + u" - "_s + toast.message;
}

void TstDbBrowserOpenInGui::sqliteFile()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    QVERIFY(!browser.canOpenInGUI());
    QCOMPARE(DatabaseBrowser::openInGUITitle(DatabaseEngineType::sqlite), u"Open SQLite File"_s);
    awaitTask(browser.openInGUI());
    QCOMPARE(lastToast(f),
             u"warning: No SQLite File Selected - Connect to a site's "
             "database.sqlite file first."_s);

    const QString file = f.path(u"app.sqlite"_s);
    // A file of zero bytes is a valid, empty SQLite database.
    QVERIFY(TestFiles::write(file, QByteArray()));
    awaitTask(browser.openSQLite(file));
    QVERIFY(browser.canOpenInGUI());

    // Nothing registered for SQLite files: nothing is handed over.
    awaitTask(browser.openInGUI());
    QCOMPARE(lastToast(f),
             u"error: No SQLite GUI Available - The system could not find an "
             "application registered to open app.sqlite. Install a SQLite client "
             "such as TablePlus and retry."_s);
    QVERIFY(f.desktop.opened.isEmpty());

    registerApplication(u"application/vnd.sqlite3"_s, u"lite-viewer.desktop"_s);
    awaitTask(browser.openInGUI());
    // The list accumulates over the test, so exactly one entry also shows that the earlier
    // attempts added nothing.
    QCOMPARE(f.desktop.opened, QList<QUrl> {QUrl::fromLocalFile(file)});
    QCOMPARE(lastToast(f), u"success: SQLite File Opened - "_s + file);

    // The viewer stays registered, so the next error can only come from the missing file.
    QVERIFY(QFile::remove(file));
    awaitTask(browser.openInGUI());
    QCOMPARE(lastToast(f),
             u"error: SQLite File Is Unavailable - The database file can no longer "
             "be read at "_s
                 + file + u'.');
    QCOMPARE(f.desktop.opened.size(), 1);
}

void TstDbBrowserOpenInGui::serverEngines()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    // A port other than MySQL's default 3306 shows that the URL carries the configured one.
    f.databases.setPort(DatabaseKind::mysql, 3307);
    QCOMPARE(DatabaseBrowser::openInGUITitle(DatabaseEngineType::mysql), u"Open in TablePlus"_s);
    QCOMPARE(DatabaseBrowser::openInGUITitle(DatabaseEngineType::postgresql), u"Open in Postico"_s);
    browser.setSelectedEngine(DatabaseEngineType::mysql);

    awaitTask(browser.openInGUI());
    QCOMPARE(lastToast(f),
             u"error: TablePlus Not Found - Install TablePlus, then retry Open in "
             "TablePlus."_s);
    QVERIFY(f.desktop.opened.isEmpty());

    registerApplication(u"x-scheme-handler/tableplus"_s, u"tableplus.desktop"_s);
    awaitTask(browser.openInGUI());
    const QUrl expected(u"tableplus://?host=127.0.0.1&port=3307&user=root"_s);
    QCOMPARE(f.desktop.opened, QList<QUrl> {expected});
    QCOMPARE(lastToast(f), u"success: Open in TablePlus - Opened "_s + expected.toString());
}

QTEST_GUILESS_MAIN(TstDbBrowserOpenInGui)
#include "tst_dbbrowser_openingui.moc"
