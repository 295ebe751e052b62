// SPDX-License-Identifier: GPL-3.0-or-later
// The environment editor box against real project folders: loading, editing, reloading,
// saving, the suggested database name, provisioning, the Redis notice and the lines under it.
#include "missingtools.h"
#include "taborder.h"
#include "testenvironment.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/domainerror.h"
#include "databases/databasemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/views/siteenvironmentview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Drives a real SiteEnvironmentView with simulated keys and clicks, then checks the widgets, the
// SiteEnvironmentManager behind them and the files on disk. Before a test function or data row
// runs, init() builds new folders and managers; cleanup() takes them down afterwards, starting
// with the view. A test makes a site with makeSite() and puts it on screen with show(); child(),
// shown() and type() work on that current view, so they need show() first. Running states are set
// on the DatabaseManager after show(), because the look for servers made on appearing could
// overwrite them.
const QByteArray blogEnv = "APP_NAME=Blog\nAPP_ENV=local\nDB_CONNECTION=mysql\n";
// Differs from blogEnv in its text, so a test that switches sites can tell which file is in the
// editor.
const QByteArray shopEnv = "APP_NAME=Shop\n";

// The title as the user reads it: "&&" is how a button shows an ampersand.
QString title(const QPushButton *button)
{
    // For example, a button text of "Create && configure" comes back as "Create & configure".
    return button->text().replace(u"&&"_s, u"&"_s);
}

} // namespace

// Qt Test runs all the test functions on one object of this class, so whatever a test leaves in a
// member is still there for the next one unless init() or cleanup() replaces it.
class TstSiteEnvironmentView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void suggestedDatabaseName_data();
    void suggestedDatabaseName();
    void appearingLoadsTheFileAndSuggestsAName();
    void createNeedsANonBlankName();
    void typingReloadAndExample();
    void saveWritesTheEditedText();
    void tabLeavesTheEditorAndTheTextAlone();
    void aMissingFileIsNoSuccess();
    void switchingSitesReplacesNameAndText();
    void generateKeyNeedsArtisan();
    void redisNotice();
    void startRedis();
    void appearingLooksForRunningServers();
    void engineLine_data();
    void engineLine();
    void errorHidesStatusUntilTheNextEdit();
    void sqliteProvisioningWritesTheEnvironment();
    void aViewMadeAgainShowsTheRefusedEngine();
    void busyWhileProvisioning();
    void grabView();

private:
    Site makeSite(const QString &name, const QByteArray &env);
    SiteEnvironmentView &show(const Site &site);
    // Looks the widget up by object name and by type, at any depth below the view. A renamed
    // widget, or one of another type than T, ends the whole run through qFatal: QVERIFY can't be
    // used here, as it returns without a value.
    template<typename T>
    T *child(const QString &name)
    {
        T *found = m_view->findChild<T *>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }
    // isVisibleTo() asks whether the widget would be visible if the view were, so the answer
    // doesn't depend on the window being on screen. A widget inside a hidden container counts as
    // not shown.
    bool shown(const QString &name) { return child<QWidget>(name)->isVisibleTo(m_view.get()); }
    void type(const QString &text);

    // Declared in the order they depend on each other: the managers are built from the stores and
    // managers above them, and the view from the managers. cleanup() resets them from the bottom
    // up.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<QTemporaryDir> m_projects;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<DatabaseManager> m_databases;
    std::unique_ptr<SiteEnvironmentManager> m_manager;
    std::unique_ptr<SiteEnvironmentView> m_view;
    // What the view's start-Redis callback runs. The callback reads it at the time of the call, so
    // a test can set or change it after show(); while it is empty the callback does nothing.
    std::function<void()> m_launcher;
};

void TstSiteEnvironmentView::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_projects = std::make_unique<QTemporaryDir>();
    QVERIFY(m_app->isValid() && m_projects->isValid());
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
    // The folder is made before the DatabaseManager is handed its path.
    QVERIFY(QDir().mkpath(m_app->path(u"root"_s)));
    m_databases = std::make_unique<DatabaseManager>(m_app->store(), m_app->path(u"root"_s));
    m_manager = std::make_unique<SiteEnvironmentManager>(*m_binaries, *m_databases, nullptr);
    // Without this, a launcher set by startRedis() would stay in place for the tests after it.
    m_launcher = {};
}

void TstSiteEnvironmentView::cleanup()
{
    // The view holds on to the manager and the databases, so it goes before them. The wait that
    // follows keeps the event loop turning, which lets a provisioning still under way finish while
    // its manager and the project folder exist.
    m_view.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isProvisioning(), 20000);
    m_manager.reset();
    m_databases.reset();
    m_binaries.reset();
    m_projects.reset();
    m_app.reset();
}

// Makes the project folder and, if env isn't null, its .env. QByteArray() is null and leaves the
// site without the file, while an empty but non-null array would write an empty one. The folder is
// named after the site, so two sites in one test need different names to have separate files; each
// call gives a new id.
Site TstSiteEnvironmentView::makeSite(const QString &name, const QByteArray &env)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = name;
    site.path = m_projects->filePath(name);
    site.phpVersion = PhpVersion(8, 2);
    QDir().mkpath(site.path);
    if (!env.isNull())
        TestFiles::write(site.path + u"/.env"_s, env);
    return site;
}

// Replaces the current view, so the returned reference and any pointer got from child() are valid
// only until the next show() or cleanup(). The new view is constructed before the old one is
// destroyed. If the look for servers doesn't end in time, this only warns and the test goes on.
SiteEnvironmentView &TstSiteEnvironmentView::show(const Site &site)
{
    m_view = std::make_unique<SiteEnvironmentView>(*m_manager, *m_databases, site, [this] {
        if (m_launcher)
            m_launcher();
    });
    m_view->resize(720, 560);
    m_view->show();
    // Appearing, it looks for running database servers; what a test then says runs is not
    // overwritten by that look.
    if (!QTest::qWaitFor([this] { return !m_databases->isDiscovering(); }, 10000))
        qWarning("the look for database servers did not end");
    return *m_view;
}

// Types at the end of the text, whatever the cursor or selection was before. Real key events are
// sent, so the view sees one edit after another as it would from a user. Return is pressed between
// the parts of the split: "\nA=1" gives "" and "A=1", thus Return and then the text, while "A=1\n"
// ends with a Return.
void TstSiteEnvironmentView::type(const QString &text)
{
    auto *editor = child<QPlainTextEdit>(u"editor"_s);
    editor->moveCursor(QTextCursor::End);
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, lines.at(i));
    }
}

void TstSiteEnvironmentView::suggestedDatabaseName_data()
{
    QTest::addColumn<QString>("siteName");
    QTest::addColumn<QString>("expected");

    // The blank and the dash each become "_", and capitals become lower case.
    QTest::newRow("blank and dash") << u"My Blog-2"_s << u"my_blog_2"_s;
    // The dot becomes "_" and stays because it is inside the name; only the underscores at both
    // ends go.
    QTest::newRow("outer underscores trimmed") << u"__Shop.v2__"_s << u"shop_v2"_s;
    // Each dash gives an underscore of its own, so "--" becomes "__"; runs are not folded into
    // one.
    QTest::newRow("inner runs kept") << u"a__b--c"_s << u"a__b__c"_s;
    // Database names must be ASCII: accents go, other letters become "_".
    QTest::newRow("accent dropped") << u"Café"_s << u"cafe"_s;
    // The dash and the two letters become "shop___", and trimming the end leaves "shop".
    QTest::newRow("non-latin letters") << u"shop-日本"_s << u"shop"_s;
    // Every character becomes "_" and all of them are trimmed, so there is no suggestion at all.
    QTest::newRow("punctuation only") << u"-.-"_s << QString();
}

void TstSiteEnvironmentView::suggestedDatabaseName()
{
    QFETCH(QString, siteName);
    QFETCH(QString, expected);
    const QString name = SiteEnvironmentView::suggestedDatabaseName(siteName);
    QCOMPARE(name, expected);
    // The suggestion is also held against the rule that provisioning uses, so the two can't drift
    // apart for these names.
    QVERIFY(!DatabaseProvisioning::containsInvalidNameCharacter(name));
}

void TstSiteEnvironmentView::appearingLoadsTheFileAndSuggestsAName()
{
    const Site blog = makeSite(u"My Blog"_s, blogEnv);
    SiteEnvironmentView &view = show(blog);
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), QString::fromUtf8(blogEnv));
    QCOMPARE(child<QLabel>(u"fileNameLabel"_s)->text(), u".env"_s);
    QCOMPARE(view.databaseName(), u"my_blog"_s);
    QCOMPARE(child<QLineEdit>(u"databaseNameField"_s)->text(), u"my_blog"_s);
    // The picker starts on SQLite although blogEnv says DB_CONNECTION=mysql: the engine offered is
    // not read from the file.
    QCOMPARE(view.selectedEngine(), SiteDatabaseEngine::sqlite);
    QCOMPARE(child<QComboBox>(u"enginePicker"_s)->currentText(), u"SQLite"_s);
    QVERIFY(shown(u"statusLine"_s));
    QCOMPARE(child<QLabel>(u"statusText"_s)->text(), m_manager->statusMessage());
    QVERIFY(!shown(u"errorLine"_s));
    QVERIFY(!shown(u"redisNotice"_s));

    // A typed name survives leaving and coming back, and so do unsaved edits.
    child<QLineEdit>(u"databaseNameField"_s)->clear();
    QTest::keyClicks(child<QLineEdit>(u"databaseNameField"_s), u"custom"_s);
    type(u"X=1"_s);
    // Showing the view again sends it through the same appearing step that loaded the file the
    // first time. That step must not load or suggest again for a site it already has.
    view.hide();
    view.show();
    QCOMPARE(view.databaseName(), u"custom"_s);
    QVERIFY(child<QPlainTextEdit>(u"editor"_s)->toPlainText().endsWith(u"X=1"_s));
}

void TstSiteEnvironmentView::createNeedsANonBlankName()
{
    SiteEnvironmentView &view = show(makeSite(u"-.-"_s, blogEnv));
    auto *field = child<QLineEdit>(u"databaseNameField"_s);
    auto *create = child<QPushButton>(u"createButton"_s);
    // A name of punctuation only gives an empty suggestion, so the button starts disabled.
    QCOMPARE(view.databaseName(), QString());
    QVERIFY(!create->isEnabled());

    QTest::keyClicks(field, u"   "_s);
    QVERIFY(!create->isEnabled());
    QTest::keyClicks(field, u"shop "_s);
    QVERIFY(create->isEnabled());
    // databaseName() gives the field's text untrimmed, three blanks in front and one behind; only
    // the check that enables the button ignores blanks.
    QCOMPARE(view.databaseName(), u"   shop "_s);
    field->clear();
    QTest::keyClicks(field, u"x"_s);
    QVERIFY(create->isEnabled());
    // The engine line informs and never disables.
    child<QComboBox>(u"enginePicker"_s)->setCurrentIndex(1);
    QCOMPARE(view.selectedEngine(), SiteDatabaseEngine::mysql);
    QVERIFY(create->isEnabled());
}

void TstSiteEnvironmentView::typingReloadAndExample()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    // Written before show(), so the file is there when the view first looks at the folder.
    TestFiles::write(blog.path + u"/.env.example"_s, "APP_NAME=Example\n");
    show(blog);
    type(u"CACHE=file"_s);
    // The manager's content follows the typing at once, with nothing saved.
    QVERIFY(m_manager->content().endsWith(u"CACHE=file"_s));
    QVERIFY(m_manager->content().startsWith(QString::fromUtf8(blogEnv)));

    // Reload drops the edits and reads the disk.
    child<QPushButton>(u"reloadButton"_s)->click();
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), QString::fromUtf8(blogEnv));
    QCOMPARE(m_manager->content(), QString::fromUtf8(blogEnv));

    child<QPushButton>(u"exampleButton"_s)->click();
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), u"APP_NAME=Example\n"_s);
    // The label has to follow the file that was loaded, not stay on ".env".
    QCOMPARE(child<QLabel>(u"fileNameLabel"_s)->text(), m_manager->loadedFileName());
    QVERIFY(child<QLabel>(u"fileNameLabel"_s)->text().contains(u"example"_s));
}

void TstSiteEnvironmentView::saveWritesTheEditedText()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    show(blog);
    type(u"QUEUE_CONNECTION=sync\n"_s);
    child<QPushButton>(u"saveButton"_s)->click();
    // blogEnv ends with a line break, so the typed setting starts on its own line. The comparison
    // is byte for byte: a line break added or lost while saving would fail it.
    QCOMPARE(TestFiles::read(blog.path + u"/.env"_s), blogEnv + "QUEUE_CONNECTION=sync\n");
    QVERIFY(shown(u"statusLine"_s));
    QCOMPARE(title(child<QPushButton>(u"saveButton"_s)), u"Save .env"_s);
    // The previous file was kept beside it.
    const QStringList backups = QDir(blog.path).entryList(
        {SiteEnvironmentManager::backupPrefix() + u'*'}, QDir::Files | QDir::Hidden);
    QCOMPARE(backups.size(), 1);
}

// A keyboard user gets out of the editor as out of any other field, and what Save would write is
// what the file held.
void TstSiteEnvironmentView::tabLeavesTheEditorAndTheTextAlone()
{
    const Site shop = makeSite(u"shop"_s, shopEnv);
    SiteEnvironmentView &view = show(shop);
    // A widget has keyboard focus only in the active window, so the checks of hasFocus() below
    // need this wait.
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto *editor = child<QPlainTextEdit>(u"editor"_s);
    QTRY_COMPARE(editor->toPlainText().toUtf8(), shopEnv);
    editor->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(editor->hasFocus());
    // With the cursor at the start, a tab character put in by mistake would land in front of the
    // first name and show in the comparison at the end.
    editor->moveCursor(QTextCursor::Start);

    QTest::keyClick(editor, Qt::Key_Tab);
    QVERIFY(!editor->hasFocus());
    QVERIFY(view.isAncestorOf(QApplication::focusWidget()));
    // Shift+Tab arrives as Key_Backtab. It goes to whichever widget took the focus, so the test
    // doesn't depend on which control follows the editor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Tab);
    QVERIFY(!editor->hasFocus());
    QCOMPARE(editor->toPlainText().toUtf8(), shopEnv);
    // Said where a screen reader user reads how to leave.
    QVERIFY(editor->accessibleDescription().contains(u"Tab moves"_s));
    // Every control Tab reaches has a name a screen reader says: the database's name field too,
    // whose placeholder is gone once it holds a name.
    const QList<LayoutAudit::Problem> unnamed = TabOrder::unnamed(&view);
    QVERIFY2(unnamed.isEmpty(), qPrintable(LayoutAudit::describe(unnamed)));
}

void TstSiteEnvironmentView::aMissingFileIsNoSuccess()
{
    // A null array, so makeSite() writes no .env.
    show(makeSite(u"bare"_s, QByteArray()));
    QCOMPARE(child<QLabel>(u"statusText"_s)->text(), SiteEnvironmentManager::noFileMessage);
    // The icon tells the two outcomes apart: an information sign while there is no file, and a
    // check mark only once saving has created it.
    QCOMPARE(child<QLabel>(u"statusIcon"_s)->property("symbol").toString(), u"info.circle"_s);
    type(u"APP_NAME=bare\n"_s);
    child<QPushButton>(u"saveButton"_s)->click();
    QCOMPARE(child<QLabel>(u"statusText"_s)->text(), u"Saved .env"_s);
    QCOMPARE(child<QLabel>(u"statusIcon"_s)->property("symbol").toString(), u"checkmark.circle"_s);
}

void TstSiteEnvironmentView::switchingSitesReplacesNameAndText()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    const Site shop = makeSite(u"Shop 2"_s, shopEnv);
    SiteEnvironmentView &view = show(blog);
    // Added to the suggestion, giving "blog_typed", so that both the name and the text differ from
    // what the site would show by itself.
    QTest::keyClicks(child<QLineEdit>(u"databaseNameField"_s), u"_typed"_s);
    type(u"EDITED=1"_s);

    // Another site drops the typed name and the unsaved edit; neither may reach the second site.
    view.setSite(shop);
    QCOMPARE(view.databaseName(), u"shop_2"_s);
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), QString::fromUtf8(shopEnv));

    // Back on the first site its file shows as it is on disk.
    view.setSite(blog);
    QCOMPARE(view.databaseName(), u"blog"_s);
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), QString::fromUtf8(blogEnv));

    // A new value of the same site keeps what was typed.
    QTest::keyClicks(child<QLineEdit>(u"databaseNameField"_s), u"_x"_s);
    // The copy keeps the id, name and path of blog and differs only in its PHP version, so the
    // view must take it for the same site and keep "blog_x".
    Site renamed = blog;
    renamed.phpVersion = PhpVersion(8, 3);
    view.setSite(renamed);
    QCOMPARE(view.databaseName(), u"blog_x"_s);

    // While hidden (the pane's placeholder between two selections) a new site takes its own
    // name at once, and its file when the view appears: blog's name is never provisioned
    // into shop's environment.
    view.hide();
    view.setSite(shop);
    QCOMPARE(view.databaseName(), u"shop_2"_s);
    view.show();
    QCOMPARE(view.databaseName(), u"shop_2"_s);
    QCOMPARE(child<QLineEdit>(u"databaseNameField"_s)->text(), u"shop_2"_s);
    QCOMPARE(child<QPlainTextEdit>(u"editor"_s)->toPlainText(), QString::fromUtf8(shopEnv));
}

void TstSiteEnvironmentView::generateKeyNeedsArtisan()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    SiteEnvironmentView &view = show(blog);
    QVERIFY(!shown(u"generateKeyButton"_s));
    TestFiles::write(blog.path + u"/artisan"_s, "<?php\n");
    // The artisan file appeared after the view was shown; refresh() makes the view look at the
    // folder again.
    view.refresh();
    QVERIFY(shown(u"generateKeyButton"_s));
    QVERIFY(child<QPushButton>(u"generateKeyButton"_s)->isEnabled());
}

void TstSiteEnvironmentView::redisNotice()
{
    show(makeSite(u"blog"_s, blogEnv));
    QVERIFY(!shown(u"redisNotice"_s));
    // blogEnv already ends with a line break, so the leading one only leaves an empty line.
    type(u"\nCACHE_STORE=redis"_s);
    QVERIFY(shown(u"redisNotice"_s));
    const QString message = child<QLabel>(u"redisMessage"_s)->text();
    QVERIFY2(message.startsWith(u"Project is configured for "_s), qPrintable(message));
    // The file names no port, so the message falls back to 6379.
    QVERIFY2(message.endsWith(u", but local Redis service (port 6379) is stopped."_s),
             qPrintable(message));

    // The port in the message is taken from the text being edited, before any save.
    type(u"\nREDIS_PORT=6380"_s);
    QVERIFY(child<QLabel>(u"redisMessage"_s)->text().contains(u"(port 6380)"_s));

    // Removing the line hides the notice before anything is saved.
    auto *editor = child<QPlainTextEdit>(u"editor"_s);
    // Keys typed over the selection replace the whole text, REDIS_PORT included. type() wouldn't
    // do here, as it moves to the end and so drops the selection.
    editor->selectAll();
    QTest::keyClicks(editor, u"CACHE_STORE=file"_s);
    QVERIFY(!shown(u"redisNotice"_s));

    // With Redis running there is nothing to warn about.
    type(u"\nQUEUE_CONNECTION=redis"_s);
    QVERIFY(shown(u"redisNotice"_s));
    // The next check follows with no turn of the event loop, so the view has to react to the
    // change within this call.
    m_databases->setRunning(DatabaseKind::redis, true);
    QVERIFY(!shown(u"redisNotice"_s));
}

void TstSiteEnvironmentView::startRedis()
{
    show(makeSite(u"blog"_s, "CACHE_STORE=redis\n"));
    QVERIFY(shown(u"redisNotice"_s));
    auto *start = child<QPushButton>(u"startRedisButton"_s);

    // The view must catch what the launcher throws and show its message after "Could not start
    // Redis: ". The notice stays, as Redis is still not running.
    m_launcher = [] {
        throw DomainError(u"DatabaseManager"_s, 1, u"Port 6379 is taken."_s);
    };
    start->click();
    QVERIFY(shown(u"errorLine"_s));
    QCOMPARE(child<QLabel>(u"errorText"_s)->text(),
             u"Could not start Redis: Port 6379 is taken."_s);
    QVERIFY(shown(u"redisNotice"_s));

    // A start that works must also clear the error left by the failed one.
    m_launcher = [this] {
        m_databases->setRunning(DatabaseKind::redis, true);
    };
    start->click();
    QCOMPARE(m_manager->lastError(), std::nullopt);
    QVERIFY(!shown(u"errorLine"_s));
    QVERIFY(!shown(u"redisNotice"_s));
}

void TstSiteEnvironmentView::appearingLooksForRunningServers()
{
    // A Redis that was started before the pane appears counts when it appears, not only once
    // some other view has looked for servers.
    const QString program = u"/usr/bin/redis-server"_s;
    if (!QFileInfo(program).isExecutable())
        SKIP_OR_FAIL_MISSING_TOOL("redis-server is not installed on this machine");
    // A free port keeps this server clear of one that may already run on the machine. The
    // DatabaseManager is told the port before show(), because the look on appearing uses it.
    const quint16 port = TestPorts::freePort();
    m_databases->setPort(DatabaseKind::redis, port);
    QTemporaryDir folder;
    // Declared after the folder, so it is destroyed first: if a check below returns early,
    // QProcess kills the server before its working folder is removed.
    QProcess redis;
    redis.start(program, {u"--port"_s, QString::number(port), u"--bind"_s, u"127.0.0.1"_s,
                          u"--dir"_s, folder.path(), u"--save"_s, u""_s});
    QVERIFY(redis.waitForStarted());
    // The server must be listening before the view appears, or that one look could miss it.
    QTRY_VERIFY_WITH_TIMEOUT(DatabaseManager::isPortInUse(port), 10000);
    show(makeSite(u"blog"_s, "CACHE_STORE=redis\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown(u"redisNotice"_s), 10000);
    QVERIFY(m_databases->isRunning(DatabaseKind::redis));
    redis.terminate();
    QVERIFY(redis.waitForFinished(10000));
}

void TstSiteEnvironmentView::engineLine_data()
{
    // The engine travels as an int, which engineLine() uses both as the enum value and as the
    // index in the picker.
    QTest::addColumn<int>("engine");
    QTest::addColumn<bool>("running");
    QTest::addColumn<qint64>("port"); // 0: the record's own
    QTest::addColumn<QString>("expected");

    // SQLite has no service behind it, so the running and port columns play no part in this row.
    QTest::newRow("sqlite") << int(SiteDatabaseEngine::sqlite) << false << qint64(0)
                            << u"Creates database/database.sqlite inside the site and sets "
                               "DB_CONNECTION=sqlite."_s;
    QTest::newRow("mysql stopped")
        << int(SiteDatabaseEngine::mysql) << false << qint64(0)
        << u"MySQL is stopped. Start it from the Database hub before provisioning."_s;
    QTest::newRow("mysql running") << int(SiteDatabaseEngine::mysql) << true << qint64(0)
                                   << u"MySQL is running on port 3306."_s;
    QTest::newRow("mysql on its own port") << int(SiteDatabaseEngine::mysql) << true << qint64(3307)
                                           << u"MySQL is running on port 3307."_s;
    QTest::newRow("postgresql stopped")
        << int(SiteDatabaseEngine::postgresql) << false << qint64(0)
        << u"PostgreSQL is stopped. Start it from the Database hub before provisioning."_s;
    QTest::newRow("postgresql running") << int(SiteDatabaseEngine::postgresql) << true << qint64(0)
                                        << u"PostgreSQL is running on port 5432."_s;
}

void TstSiteEnvironmentView::engineLine()
{
    QFETCH(int, engine);
    QFETCH(bool, running);
    QFETCH(qint64, port);
    QFETCH(QString, expected);
    SiteEnvironmentView &view = show(makeSite(u"blog"_s, blogEnv));
    // Empty for an engine without a service; then neither a port nor a running state is set.
    const std::optional<DatabaseKind> kind
        = SiteDatabaseEngines::serviceKind(SiteDatabaseEngine(engine));
    if (kind && port != 0)
        m_databases->setPort(*kind, port);
    if (kind && running)
        m_databases->setRunning(*kind, true);
    // This works only while the picker lists the engines in the order of the enum's values.
    child<QComboBox>(u"enginePicker"_s)->setCurrentIndex(engine);
    QCOMPARE(view.selectedEngine(), SiteDatabaseEngine(engine));
    QCOMPARE(child<QLabel>(u"engineLine"_s)->text(), expected);
}

void TstSiteEnvironmentView::errorHidesStatusUntilTheNextEdit()
{
    show(makeSite(u"blog"_s, blogEnv));
    QVERIFY(!m_manager->statusMessage().isEmpty());
    m_manager->setLastError(u"Something failed"_s);
    QVERIFY(shown(u"errorLine"_s));
    QVERIFY(!shown(u"statusLine"_s));
    QCOMPARE(child<QLabel>(u"errorText"_s)->text(), u"Something failed"_s);

    // A single typed character is enough to clear the error and bring the status line back.
    type(u"x"_s);
    QCOMPARE(m_manager->lastError(), std::nullopt);
    QVERIFY(!shown(u"errorLine"_s));
    QVERIFY(shown(u"statusLine"_s));

    // An empty error shows no error line, and hides the status line all the same.
    m_manager->setLastError(QString());
    QVERIFY(!shown(u"errorLine"_s));
    QVERIFY(!shown(u"statusLine"_s));
}

void TstSiteEnvironmentView::sqliteProvisioningWritesTheEnvironment()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    show(blog);
    auto *field = child<QLineEdit>(u"databaseNameField"_s);
    field->clear();
    // The blanks around the name must not stop the provisioning.
    QTest::keyClicks(field, u" blog "_s);
    child<QPushButton>(u"createButton"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isProvisioning(), 20000);
    QCOMPARE(m_manager->lastError(), std::nullopt);
    QVERIFY(QFileInfo::exists(blog.path + u"/database/database.sqlite"_s));
    // The setting must change in the editor as well as on disk. Otherwise the editor would still
    // hold the old DB_CONNECTION=mysql, and the next save would write it back.
    QVERIFY(child<QPlainTextEdit>(u"editor"_s)->toPlainText().contains(u"DB_CONNECTION=sqlite"_s));
    QVERIFY(TestFiles::read(blog.path + u"/.env"_s).contains("DB_CONNECTION=sqlite"));
}

void TstSiteEnvironmentView::aViewMadeAgainShowsTheRefusedEngine()
{
    const Site blog = makeSite(u"blog"_s, blogEnv);
    show(blog);
    child<QComboBox>(u"enginePicker"_s)->setCurrentIndex(int(SiteDatabaseEngine::mysql));
    auto *field = child<QLineEdit>(u"databaseNameField"_s);
    field->clear();
    QTest::keyClicks(field, u"blog_db"_s);
    // MySQL is not running: refused before anything is done.
    child<QPushButton>(u"createButton"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isProvisioning(), 20000);
    const QString refusal = u"Start the MySQL service before provisioning a database."_s;
    QCOMPARE(m_manager->lastError(), refusal);

    // The pane is made anew when the user comes back to the section: the refusal under the row
    // is about MySQL and the name typed, and the row says so.
    show(blog);
    QCOMPARE(m_view->selectedEngine(), SiteDatabaseEngine::mysql);
    QCOMPARE(child<QComboBox>(u"enginePicker"_s)->currentText(), u"MySQL"_s);
    QCOMPARE(child<QLineEdit>(u"databaseNameField"_s)->text(), u"blog_db"_s);
    QVERIFY(shown(u"errorLine"_s));
    QCOMPARE(child<QLabel>(u"errorText"_s)->text(), refusal);
    QVERIFY(child<QLabel>(u"engineLine"_s)->text().startsWith(u"MySQL is stopped."_s));

    // Another site's view starts on its own suggestion.
    show(makeSite(u"shop"_s, shopEnv));
    QCOMPARE(m_view->selectedEngine(), SiteDatabaseEngine::sqlite);
    QCOMPARE(child<QLineEdit>(u"databaseNameField"_s)->text(), u"shop"_s);
}

void TstSiteEnvironmentView::busyWhileProvisioning()
{
    // A MySQL client that waits until the test lets it finish.
    const QString gate = m_projects->filePath(u"go"_s);
    const QString client = m_app->store().binaryDir() + u"/mysql"_s;
    QDir().mkpath(m_app->store().binaryDir());
    // Looks for the gate file every 0.05 seconds and ends with success once it is there, so the
    // provisioning lasts exactly as long as the test needs.
    QVERIFY(TestFiles::write(client,
                             "#!/bin/sh\nwhile [ ! -e '" + gate.toUtf8()
                                 + "' ]; do sleep 0.05; done\nexit 0\n"));
    QVERIFY(QFile::setPermissions(client, TestFiles::mode0755));

    const Site blog = makeSite(u"blog"_s, blogEnv);
    // With this file the site offers key generation, so its button is checked in a state where it
    // would otherwise be usable.
    TestFiles::write(blog.path + u"/artisan"_s, "<?php\n");
    show(blog);
    // Without this the provisioning would be refused at once, as in
    // aViewMadeAgainShowsTheRefusedEngine(), and the busy state would never be seen.
    m_databases->setRunning(DatabaseKind::mysql, true);
    child<QComboBox>(u"enginePicker"_s)->setCurrentIndex(int(SiteDatabaseEngine::mysql));
    child<QPushButton>(u"createButton"_s)->click();
    // The click returns while the work is still going on, so the busy state can be checked right
    // away.
    QVERIFY(m_manager->isProvisioning());

    auto *create = child<QPushButton>(u"createButton"_s);
    QCOMPARE(title(create), u"Provisioning…"_s);
    QVERIFY(!create->isEnabled());
    QVERIFY(!child<QPlainTextEdit>(u"editor"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(u"saveButton"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(u"generateKeyButton"_s)->isEnabled());
    // Only what would change the environment or start a second run is locked; reloading, the
    // example, the engine and the name stay available.
    QVERIFY(child<QPushButton>(u"reloadButton"_s)->isEnabled());
    QVERIFY(child<QPushButton>(u"exampleButton"_s)->isEnabled());
    QVERIFY(child<QComboBox>(u"enginePicker"_s)->isEnabled());
    QVERIFY(child<QLineEdit>(u"databaseNameField"_s)->isEnabled());
    QVERIFY(shown(u"statusLine"_s));

    // Lets the waiting client end; the work then finishes while the wait below runs the event
    // loop.
    QVERIFY(TestFiles::write(gate, ""));
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isProvisioning(), 20000);
    QCOMPARE(title(create), u"Create & configure"_s);
    QVERIFY(create->isEnabled());
    QVERIFY(child<QPlainTextEdit>(u"editor"_s)->isEnabled());
}

// Brings up the Redis notice, the key button and a wrapped error together, and saves a picture of
// them for a person to look at. The only check is that the image could be written; it goes to the
// current folder and replaces the one from an earlier run.
void TstSiteEnvironmentView::grabView()
{
    SiteEnvironmentView &view = show(makeSite(u"My Blog"_s, blogEnv + "CACHE_STORE=redis\n"));
    TestFiles::write(view.site().path + u"/artisan"_s, "<?php\n");
    view.refresh();
    view.resize(720, 680);
    m_manager->setLastError(u"A long failure message that needs more than one line to be read "
                            "in full, so the error line has to wrap onto a second line and "
                            "the box must grow for it."_s);
    // Lets the pending layout work run, so the box has grown for the wrapped error before it is
    // drawn.
    QCoreApplication::processEvents();
    QVERIFY(view.grab().save(QDir::current().filePath(u"siteenvironmentview.png"_s)));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstSiteEnvironmentView)
#include "tst_siteenvironmentview.moc"
