// SPDX-License-Identifier: GPL-3.0-or-later
// The database browser's window content on a real browser and site registry, offscreen.
#include "accessibletree.h"
#include "browserfixture.h"
#include "fixtureserver.h"
#include "layoutaudit.h"
#include "missingtools.h"

#include "databases/browser/readonlycheck.h"
#include "databases/browser/views/browsepane.h"
#include "databases/browser/views/browserwidgets.h"
#include "databases/browser/views/databasebrowserview.h"
#include "databases/browser/views/erdiagramcanvas.h"
#include "databases/browser/views/erdiagramview.h"
#include "databases/browser/views/resultgrid.h"
#include "databases/browser/views/sqlpane.h"
#include "databases/browser/views/tablelistmodel.h"
#include "ui/emptystateview.h"
#include "ui/searchfield.h"
#include "ui/wrappinglabel.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

#include <QCoroTimer>

using namespace Qt::StringLiterals;

namespace {

// Rows and names here are numbers the tests rely on. The recursive query yields n = 1 to 80, so
// `posts` has 80 rows, more than one load of the browse grid. `user_id` is 1 + n % 2, so n = 1
// gives 2 and n = 2 gives 1, both existing users. `tags` starts empty, and the one REFERENCES
// clause is the single relation the diagram counts.
const QString schema = uR"SQL(
CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);
INSERT INTO users (name) VALUES ('ann'), ('bob');
CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id), title TEXT);
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 80)
    INSERT INTO posts (user_id, title) SELECT 1 + n % 2, 'post ' || n FROM c;
CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT);
)SQL"_s;

// Searches all descendants by object name, so a renamed widget breaks the tests at run time, not
// at compile time. Most callers use the result without a null check; the warning is then the last
// output that names what was missing. With T = QWidget a widget of whatever subclass matches.
template<typename T>
T *find(QWidget &root, const QString &name)
{
    T *child = root.findChild<T *>(name);
    if (!child)
        qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return child;
}

// Asks whether the widget would show if `root` did, so a hidden parent between the two counts as
// hidden, while the state of the window itself does not matter. A null widget counts as not
// visible.
bool visibleIn(QWidget &root, QWidget *widget)
{
    return widget && widget->isVisibleTo(&root);
}

} // namespace

// Each test builds its own fixture and then a view on the fixture's browser, site manager and
// presenter. The view holds on to these, so the fixture is declared first and destroyed last.
// Tests act on widgets found by object name, then compare what the view shows with what the
// browser reports. A plain QCOMPARE right after a click states that the effect is immediate; the
// QTRY forms spin the event loop for work that finishes later. A function ending in `_data`
// supplies the rows for the test of the same name.
class TstDatabaseBrowserView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startsDisconnected();
    void quickConnectsTheFirstThreeSites();
    void browsesATable();
    void runsQueriesAndConfirmsChanges();
    void enginePickerAndSitePicker();
    void theEditorAndTitleFollowTheEngine();
    void sidebarCountsSayWhatTheyAre_data();
    void sidebarCountsSayWhatTheyAre();
    void stoppedLocalServer_data();
    void stoppedLocalServer();
    void startsTheStoppedServer();
    void startFailureOfTheManager();
    void siteOnAStoppedLocalServer_data();
    void siteOnAStoppedLocalServer();
    void webAdminerButton();
    void diagramLoadsFiltersAndExports();
    void viewsShareOneConnection();

private:
    // Makes site folders with a SQLite database each and scans them.
    void addSites(BrowserFixture &f, const QStringList &names);
    // Folder that receives screenshots of some states. It is empty when the environment variable
    // is unset, and then no image is written.
    QString m_grabs;
};

void TstDatabaseBrowserView::initTestCase()
{
    // The path is absolute, so a sqlite3 elsewhere in PATH does not count. A skip or failure in
    // initTestCase keeps Qt Test from running the test functions at all, which spares each of them
    // its own check.
    if (!QFileInfo::exists(u"/usr/bin/sqlite3"_s))
        SKIP_OR_FAIL_MISSING_TOOL("the sqlite3 program is not installed");
    m_grabs = qEnvironmentVariable("CALVORA_GRAB_DIR");
}

// A QVERIFY that fails in here returns from this helper only: the failure is recorded, but the
// calling test goes on, without the scan. QFile::copy refuses to overwrite, so the names have to
// differ from each other.
void TstDatabaseBrowserView::addSites(BrowserFixture &f, const QStringList &names)
{
    for (const QString &name : names) {
        const QString folder = f.stack.makeFolder(f.stack.sitePath(name) + u"/database"_s);
        QVERIFY(!f.makeSqlite(name + u".sqlite"_s, schema).isEmpty());
        QVERIFY(QFile::copy(f.path(name + u".sqlite"_s), folder + u"/database.sqlite"_s));
    }
    // One scan after the loop, once every folder and database file is in place.
    f.stack.scan();
}

void TstDatabaseBrowserView::startsDisconnected()
{
    BrowserFixture f;
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    QCOMPARE(view.rightMode(), DatabaseBrowserView::RightMode::browse);
    QCOMPARE(view.selectedTable(), std::nullopt);
    QCOMPARE(view.selectedSite(), std::nullopt);
    // The editor is never blank at the start: it holds the first query of the engine selected by
    // default, which is SQLite.
    QCOMPARE(view.sqlQuery(), u"SELECT * FROM sqlite_master WHERE type='table';"_s);
    QCOMPARE(find<QPlainTextEdit>(view, u"sqlEditor"_s)->toPlainText(), view.sqlQuery());
    QVERIFY(visibleIn(view, find<QWidget>(view, u"startScreen"_s)));
    // No sites, so no quick connects.
    QVERIFY(!visibleIn(view, find<QWidget>(view, u"quickConnect"_s)));
    QCOMPARE(find<QLabel>(view, u"sidebarPlaceholder"_s)->text(), u"No connection"_s);
    QVERIFY(!visibleIn(view, find<QLabel>(view, u"tableCount"_s)));
    QVERIFY(!visibleIn(view, find<QWidget>(view, u"connectionStatus"_s)));
    auto *openInApp = find<QPushButton>(view, u"openInAppButton"_s);
    QCOMPARE(openInApp->text(), u"Open SQLite File"_s);
    QVERIFY(!openInApp->isEnabled());
    QVERIFY(!find<QPushButton>(view, u"disconnectButton"_s)->isEnabled());
    auto *adminer = find<QPushButton>(view, u"webAdminerButton"_s);
    QCOMPARE(adminer->text(), u"Web Adminer (db.test)"_s);
    QCOMPARE(adminer->toolTip(), u"Provision and open the local Adminer interface"_s);
    // The editor already holds a query, as compared above, so it is the missing connection that
    // keeps this button off and not an empty text.
    QVERIFY(!find<QPushButton>(view, u"runQueryButton"_s)->isEnabled());
    if (!m_grabs.isEmpty())
        view.grab().save(m_grabs + u"/browser-start.png"_s);

    // The modes read out as tabs, and an assistive tool's press, which sends no click, chooses.
    auto *picker = find<SegmentedPicker>(view, u"modePicker"_s);
    // The interface belongs to Qt's accessibility cache and must not be deleted here. The same
    // pointer is asked again after the press, and its state then reflects the new selection.
    QAccessibleInterface *sql = QAccessible::queryAccessibleInterface(picker->segment(1));
    QCOMPARE(sql->role(), QAccessible::PageTab);
    QCOMPARE(sql->text(QAccessible::Name), u"SQL"_s);
    QVERIFY(AccessibleTree::activate(picker->segment(1)));
    QTRY_COMPARE(view.rightMode(), DatabaseBrowserView::RightMode::sql);
    QVERIFY(sql->state().selected);
}

void TstDatabaseBrowserView::quickConnectsTheFirstThreeSites()
{
    BrowserFixture f;
    // The first site of the registry is one no block answers for: neither button nor pick.
    f.stack.makeFolder(f.stack.sitePath(u"aa shop"_s));
    // Five sites with a database plus the folder without one: the registry lists six,
    // `servedSites()` five, and the buttons stop at three. The picker counts six again, because
    // its row 0 is "Select site" and the five served sites follow.
    addSites(f, {u"alpha"_s, u"beta"_s, u"gamma"_s, u"delta"_s, u"omega"_s});
    QCOMPARE(f.stack.manager->sites().constFirst().name, u"aa shop"_s);
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.show();
    const QList<QPushButton *> buttons = view.findChildren<QPushButton *>(u"quickConnectButton"_s);
    QCOMPARE(buttons.size(), 3);
    const QList<Site> sites = f.stack.manager->servedSites();
    QCOMPARE(sites.size(), 5);
    QCOMPARE(buttons.at(0)->text(), u"alpha.test"_s);
    QCOMPARE(find<QComboBox>(view, u"sitePicker"_s)->count(), 6);
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    // The selection changes within the click, while the connection is opened by a task and has to
    // be waited for on the next line. The expected site is taken from the served list by the same
    // index as the button, which ties the two orders together.
    QCOMPARE(view.selectedSite(), sites.at(1));
    QTRY_VERIFY(f.browser().isConnected());
    QCOMPARE(f.browser().sqliteDatabasePath(), sites.at(1).path + u"/database/database.sqlite"_s);
    QCOMPARE(find<QComboBox>(view, u"sitePicker"_s)->currentText(), sites.at(1).domain());
    QCOMPARE(find<QLabel>(view, u"connectionStatusText"_s)->text(), u"Connected (SQLite)"_s);
    QVERIFY(visibleIn(view, find<QWidget>(view, u"connectionStatus"_s)));
    // The label counts the tables of the open database, three in the schema, and not their rows.
    QCOMPARE(find<QLabel>(view, u"tableCount"_s)->text(), u"3"_s);
    QVERIFY(visibleIn(view, find<EmptyStateView>(view, u"selectTablePlaceholder"_s)));
    QVERIFY(find<QPushButton>(view, u"openInAppButton"_s)->isEnabled());

    // "Select site" only disconnects.
    auto *picker = find<QComboBox>(view, u"sitePicker"_s);
    // QComboBox emits `activated` only for a choice made by the user, not for setCurrentIndex.
    // Setting the index and then emitting the signal by hand plays such a choice; the index alone
    // would leave the view unaware of it. The other tests drive their pickers in the same two
    // steps.
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    QCOMPARE(view.selectedSite(), std::nullopt);
    QVERIFY(!f.browser().isConnected());
    QVERIFY(visibleIn(view, find<QWidget>(view, u"startScreen"_s)));
}

void TstDatabaseBrowserView::browsesATable()
{
    BrowserFixture f;
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    awaitTask(f.browser().openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    // Opening lists the tables, but their row counts come in separately. Without this wait the
    // comparison with 80 below could still meet a count that has not arrived.
    QVERIFY(f.waitForCounts());

    auto *list = find<QListView>(view, u"tableList"_s);
    // The tester stays attached until the end of the test, so it checks the model's signals and
    // indexes through the later mode changes and the disconnect as well, not just at this point.
    QAbstractItemModelTester listTester(list->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(list->model()->rowCount(), 3);
    // Row 0 is `posts` although the schema creates `users` first: the list runs by name, as in
    // posts, tags, users.
    const QModelIndex posts = list->model()->index(0, 0);
    QCOMPARE(posts.data().toString(), u"posts"_s);
    QCOMPARE(posts.data(TableListModel::rowCountRole).toLongLong(), 80);
    list->setCurrentIndex(posts);
    QCOMPARE(view.selectedTable(), u"posts"_s);
    // Selecting loads nothing.
    auto *pane = view.browsePane();
    QVERIFY(visibleIn(view, pane));
    QCOMPARE(find<QLabel>(view, u"browseRowCount"_s)->text(), u"80 rows"_s);
    QVERIFY(visibleIn(view, find<QWidget>(view, u"loadDataHint"_s)));

    QAbstractItemModelTester gridTester(pane->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTest::mouseClick(find<QPushButton>(view, u"loadDataButton"_s), Qt::LeftButton);
    auto *grid = find<QTableView>(view, u"browseGrid"_s);
    // The grid appears only when the rows are there, so its visibility marks the end of the load.
    // The two checks after it need no wait of their own: the loading flag is down and the button
    // is usable again by then.
    QTRY_VERIFY(visibleIn(view, grid));
    QVERIFY(!view.isLoadingTable());
    QVERIFY(find<QPushButton>(view, u"loadDataButton"_s)->isEnabled());
    // A load brings 50 of the 80 rows. The check tells a partial load from a full one only as long
    // as the schema has more than 50 posts.
    QCOMPARE(grid->model()->rowCount(), 50);
    QCOMPARE(grid->model()->columnCount(), 3);
    QCOMPARE(grid->model()->headerData(2, Qt::Horizontal).toString(), u"title"_s);
    QCOMPARE(grid->columnWidth(1), 140);
    QCOMPARE(grid->model()->index(0, 2).data().toString(), u"post 1"_s);
    if (!m_grabs.isEmpty())
        view.grab().save(m_grabs + u"/browser-browse.png"_s);

    // A table whose listed count is one says "1 rows"; modes keep the selection.
    QCOMPARE(BrowsePane::rowCountText(1), u"1 rows"_s);
    // Going to the SQL mode and back must not clear the table, since the selection belongs to the
    // view and not to the pane on show.
    view.setRightMode(DatabaseBrowserView::RightMode::sql);
    view.setRightMode(DatabaseBrowserView::RightMode::browse);
    QCOMPARE(view.selectedTable(), u"posts"_s);

    // After a disconnect the selection stays, and the start screen shows.
    QTest::mouseClick(find<QPushButton>(view, u"disconnectButton"_s), Qt::LeftButton);
    QCOMPARE(view.selectedTable(), u"posts"_s);
    QVERIFY(visibleIn(view, find<QWidget>(view, u"startScreen"_s)));
    QCOMPARE(find<QLabel>(view, u"sidebarPlaceholder"_s)->text(), u"No connection"_s);
}

void TstDatabaseBrowserView::runsQueriesAndConfirmsChanges()
{
    BrowserFixture f;
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    QStringList asked;
    bool answer = true;
    // Replaces the question to the user. Both variables are captured by reference: `asked`
    // collects each message, and the value `answer` has at the moment of the question decides, so
    // the steps below steer later questions by assigning to it.
    view.setConfirmation([&](QWidget *, const QString &message) {
        asked << message;
        return answer;
    });
    awaitTask(f.browser().openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    view.setRightMode(DatabaseBrowserView::RightMode::sql);
    auto *run = find<QPushButton>(view, u"runQueryButton"_s);
    auto *status = find<WrappingLabel>(view, u"queryStatus"_s);
    auto *grid = find<QTableView>(view, u"resultGrid"_s);
    QAbstractItemModelTester tester(grid->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The default text only reads: it runs at once and lists the schema.
    QTest::mouseClick(run, Qt::LeftButton);
    // There is no result before the first run, so the wait can be for a result to exist. Later
    // runs wait for the running flag instead, because the previous result is still there when they
    // start.
    QTRY_VERIFY(view.sqlResult().has_value());
    QVERIFY(!view.isRunningQuery());
    QVERIFY(asked.isEmpty());
    // One row for each table of the schema. An INTEGER PRIMARY KEY without AUTOINCREMENT adds no
    // internal table to sqlite_master, so the number stays at three.
    QCOMPARE(status->text(), u"3 rows"_s);
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), u"type"_s);

    // A change asks first, with the general text when the guard has no reason.
    view.setSqlQuery(u"INSERT INTO tags (label) VALUES (NULL)"_s);
    QTest::mouseClick(run, Qt::LeftButton);
    // Compared without waiting: the guard judges the text and asks within the click, before
    // anything is sent to the database.
    QCOMPARE(asked, QStringList {u"This SQL query will modify or drop database structures."_s});
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"Query completed successfully. 1 row(s) affected."_s);
    // An INSERT returns no columns, so the grid is emptied and the outcome is told by the status
    // text alone.
    QCOMPARE(grid->model()->columnCount(), 0);

    // A NULL reads "NULL" in the secondary colour; the text "NULL" in the primary one.
    view.setSqlQuery(u"SELECT label, 'NULL' FROM tags"_s);
    // Reads the row inserted by the step before, which is the only one in `tags`. Column 0 is a
    // real NULL and column 1 the four-letter text, so both cells display the same word and only
    // the colour tells them apart.
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"1 row"_s);
    QCOMPARE(grid->model()->index(0, 0).data().toString(), u"NULL"_s);
    QCOMPARE(grid->model()->index(0, 1).data().toString(), u"NULL"_s);
    QVERIFY(grid->model()->index(0, 0).data(Qt::ForegroundRole)
            != grid->model()->index(0, 1).data(Qt::ForegroundRole));

    // Cancel runs nothing and keeps the last result; the guard's reason is the text.
    answer = false;
    asked.clear();
    view.setSqlQuery(u"DROP TABLE tags"_s);
    QTest::mouseClick(run, Qt::LeftButton);
    QCOMPARE(asked, QStringList {u"Query will drop database/table structures permanently."_s});
    // The check that led to the question stays available after a refusal, together with the exact
    // text it was made for.
    QCOMPARE(view.destructiveWarningCheck()->query, u"DROP TABLE tags"_s);
    QVERIFY(!view.isRunningQuery());
    // Still the status of the SELECT before it, since a refused query leaves the previous outcome
    // in place.
    QCOMPARE(status->text(), u"1 row"_s);
    QVERIFY(f.browser().tables().size() == 3);

    // A pragma that sets a value passes the text, and SQLite itself asks for the confirmation:
    // offered with its reason, and the pragma runs once given, as typed.
    answer = false;
    asked.clear();
    view.setSqlQuery(u"PRAGMA journal_mode=WAL"_s);
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_COMPARE(asked,
                 QStringList {u"This query sets PRAGMA journal_mode and requires confirmation."_s});
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"1 row"_s);
    answer = true;
    asked.clear();
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_COMPARE(asked.size(), 1);
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(grid->model()->index(0, 0).data().toString(), u"wal"_s);
    // Asks for the mode in a query of its own that sets nothing, which shows that the change took
    // hold in the database and was not just echoed by the statement that made it.
    QCOMPARE(awaitResult(f.browser().runQuery(u"PRAGMA journal_mode"_s, true)).rows,
             (QList<QList<DbValue>> {{u"wal"_s}}));

    // A text that reads but names a DROP runs without asking.
    asked.clear();
    view.setSqlQuery(u"SELECT 'DROP TABLE x'"_s);
    // The word stands inside a string literal, so the guard has to tell quoted text from a
    // statement. A plain search for DROP would put up a question here.
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY(!view.isRunningQuery());
    QVERIFY(asked.isEmpty());

    // An empty editor asks too; confirmed, the browser's error shows in red.
    answer = true;
    view.setSqlQuery(u"   "_s);
    QTest::mouseClick(run, Qt::LeftButton);
    // Three blanks count as an empty query. The refusal comes from the browser and replaces the
    // earlier result, which is why the grid is hidden afterwards.
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"Enter a SQL query first."_s);
    QVERIFY(!visibleIn(view, grid));

    // A running query can be stopped from beside its spinner.
    view.setSqlQuery(u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) "
                     "SELECT COUNT(*) FROM c"_s);
    // The recursion has neither a WHERE nor a LIMIT, so the count never completes by itself. That
    // keeps the busy state up for as long as the checks need it, and only the cancel further down
    // can end the run.
    QTest::mouseClick(run, Qt::LeftButton);
    auto *cancel = find<QPushButton>(view, u"cancelQueryButton"_s);
    QTRY_VERIFY(visibleIn(view, cancel));
    // With the button disabled a click cannot reach a second run, so the step below calls
    // `executeQuery` directly to test the view's own check.
    QVERIFY(!run->isEnabled());
    // "Execute Query" while a query runs starts nothing.
    view.executeQuery(true);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"Query cancelled."_s);
    QVERIFY(!visibleIn(view, cancel));
    if (!m_grabs.isEmpty())
        view.grab().save(m_grabs + u"/browser-sql.png"_s);

    // Another database opened: the last one's outcome does not stay as if it were the new one's.
    view.setSqlQuery(u"UPDATE posts SET title = title WHERE id <= 3"_s);
    // `answer` is still true from the empty query, so the change goes through. `id <= 3` matches 3
    // of the 80 posts, and SQLite counts a matched row as changed even when the new value equals
    // the old one, hence "3 row(s)".
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY(!view.isRunningQuery());
    QCOMPARE(status->text(), u"Query completed successfully. 3 row(s) affected."_s);
    awaitTask(f.browser().openSQLite(f.makeSqlite(u"other.sqlite"_s, schema)));
    QVERIFY(f.browser().isConnected());
    // The new connection is already open when awaitTask returns, so the old status and result have
    // to be gone by now, without a wait.
    QCOMPARE(status->text(), QString());
    QVERIFY(!view.sqlResult());
}

void TstDatabaseBrowserView::enginePickerAndSitePicker()
{
    BrowserFixture f;
    // A site whose .env names a MariaDB database on a port where nothing listens.
    const QString api = f.stack.makeFolder(f.stack.sitePath(u"api"_s));
    // A port without a listener makes the connect fail the same way on every machine, even where a
    // MySQL server is running.
    const quint16 closed = TestPorts::freePort();
    QVERIFY(TestFiles::write(
        api + u"/.env"_s,
        "DB_CONNECTION=mysql\nDB_DATABASE=api\nDB_PORT=" + QByteArray::number(closed) + '\n'));
    // The site's settings are read from its .env, so the file has to exist before the scan.
    f.stack.scan();
    // The local servers run, as far as the database manager knows: the engine picker connects.
    f.databases.setRunning(DatabaseKind::mysql, true);
    // Without these two lines the engine picker would find its servers stopped and offer to start
    // them instead of connecting, and the database names compared below would not be set.
    f.databases.setRunning(DatabaseKind::postgresql, true);
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.show();

    auto *sites = find<QComboBox>(view, u"sitePicker"_s);
    QCOMPARE(sites->itemText(0), u"Select site"_s);
    QCOMPARE(sites->itemText(1), u"api.test"_s);
    sites->setCurrentIndex(1);
    Q_EMIT sites->activated(1);
    // The site's own settings, not the engine's quick-connect defaults.
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::mysql);
    QCOMPARE(find<QComboBox>(view, u"enginePicker"_s)->currentText(), u"MySQL"_s);
    // The engine is set at once, but the failure is known only when the client gives up, so it
    // needs a wait. The error has to stay on show, as the layout checks below measure its label.
    QTRY_VERIFY(f.browser().connectionError().has_value());
    QCOMPARE(f.browser().databaseName(), u"api"_s);
    QCOMPARE(find<QPushButton>(view, u"openInAppButton"_s)->text(), u"Open in TablePlus"_s);
    // The whole cause, wrapped, at the window's size and with a larger font.
    auto *error = find<QLabel>(view, u"connectionErrorText"_s);
    QVERIFY(visibleIn(view, error));
    QCOMPARE(error->text(), f.browser().connectionError()->trimmed());
    for (int larger : {0, 2}) {
        // The font lasts for one pass of the loop. The resize comes after it, so that the text is
        // laid out at the intended window size with the font of that pass.
        LayoutAudit::LargerFont font(larger);
        view.resize(780, 500);
        QTRY_VERIFY2(LayoutAudit::check(error).isEmpty(), qPrintable(LayoutAudit::report(error)));
    }

    // The engine picker connects to the quick-connect defaults.
    auto *engines = find<QComboBox>(view, u"enginePicker"_s);
    // The rows are SQLite, MySQL and PostgreSQL, numbered 0 to 2. The database names are compared
    // without waiting, because they are set when a connect begins, whether or not it succeeds
    // later.
    engines->setCurrentIndex(2);
    Q_EMIT engines->activated(2);
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::postgresql);
    QCOMPARE(f.browser().databaseName(), u"postgres"_s);
    QCOMPARE(find<QPushButton>(view, u"openInAppButton"_s)->text(), u"Open in Postico"_s);
    engines->setCurrentIndex(1);
    Q_EMIT engines->activated(1);
    QCOMPARE(f.browser().databaseName(), u"laravel"_s);

    // SQLite with the site selected opens the site again (its .env names MySQL).
    engines->setCurrentIndex(0);
    Q_EMIT engines->activated(0);
    // The name was "laravel" just before, from the MySQL defaults, so "api" can only come from the
    // site's own .env being used again.
    QTRY_COMPARE(f.browser().databaseName(), u"api"_s);
}

void TstDatabaseBrowserView::theEditorAndTitleFollowTheEngine()
{
    BrowserFixture f;
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    // The spy has to be in place before the first engine change. One change must emit one signal,
    // and the signal carries the new title as its argument.
    QSignalSpy titles(&view, &DatabaseBrowserView::toolTitleChanged);
    QCOMPARE(view.toolTitle(), u"SQLite Browser"_s);
    // Chosen without connecting: the engine alone decides.
    f.browser().setSelectedEngine(DatabaseEngineType::postgresql);
    QCOMPARE(view.toolTitle(), u"PostgreSQL Browser"_s);
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.constFirst().constFirst().toString(), u"PostgreSQL Browser"_s);
    QVERIFY(!view.sqlQuery().contains(u"sqlite_master"_s));
    QCOMPARE(view.sqlQuery(), DatabaseBrowserView::defaultQuery(DatabaseEngineType::postgresql));
    QCOMPARE(find<QPlainTextEdit>(view, u"sqlEditor"_s)->toPlainText(), view.sqlQuery());
    // The text is still the untouched default of PostgreSQL, so it is replaced by that of MySQL.
    // The replacement stops once the text is something the user wrote, as the step with "SELECT 1"
    // shows.
    f.browser().setSelectedEngine(DatabaseEngineType::mysql);
    QCOMPARE(view.toolTitle(), u"MySQL Browser"_s);
    QCOMPARE(view.sqlQuery(), DatabaseBrowserView::defaultQuery(DatabaseEngineType::mysql));
    // Each engine's first text only reads.
    for (DatabaseEngineType engine : DatabaseEngines::all())
        QVERIFY(ReadOnlyCheck::isReadOnlyQuery(DatabaseBrowserView::defaultQuery(engine), engine));
    // What the user wrote stays.
    view.setSqlQuery(u"SELECT 1"_s);
    f.browser().setSelectedEngine(DatabaseEngineType::sqlite);
    QCOMPARE(view.sqlQuery(), u"SELECT 1"_s);
    QCOMPARE(view.toolTitle(), u"SQLite Browser"_s);
    // A view opened on a server connection starts with that engine's text.
    f.browser().setSelectedEngine(DatabaseEngineType::postgresql);
    // Built while the first view on the same browser still holds "SELECT 1": the engine is shared
    // through the browser, but the query text belongs to each view.
    DatabaseBrowserView third(f.browser(), *f.stack.manager, f.stack.presenter);
    QCOMPARE(third.sqlQuery(), DatabaseBrowserView::defaultQuery(DatabaseEngineType::postgresql));
    QCOMPARE(third.toolTitle(), u"PostgreSQL Browser"_s);
}

// The same -1 means two things. With `estimate` false the count is still under way and shows "…";
// with `estimate` true the server has no figure and shows "?". An estimate of 0 is a figure and
// shows "~0".
void TstDatabaseBrowserView::sidebarCountsSayWhatTheyAre_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<bool>("estimate");
    QTest::addColumn<QString>("sidebar");
    QTest::addColumn<QString>("browse");

    QTest::newRow("counted") << qint64(5) << false << u"5"_s << u"5 rows"_s;
    QTest::newRow("still counting") << qint64(-1) << false << u"…"_s << u"… rows"_s;
    QTest::newRow("estimated") << qint64(5) << true << u"~5"_s << u"~5 rows"_s;
    QTest::newRow("estimated empty") << qint64(0) << true << u"~0"_s << u"~0 rows"_s;
    // A table the server never analysed has no estimate: not "0".
    QTest::newRow("no estimate") << qint64(-1) << true << u"?"_s << u"Rows not estimated yet"_s;
}

// Needs no fixture and no view: a bare model and the static text function of the browse pane get
// the same table, so the two wordings cannot drift apart unnoticed.
void TstDatabaseBrowserView::sidebarCountsSayWhatTheyAre()
{
    QFETCH(qint64, rows);
    QFETCH(bool, estimate);
    DbTable table;
    table.name = u"users"_s;
    table.rowCount = rows;
    table.rowCountIsEstimate = estimate;
    TableListModel model;
    model.setTables({table});
    QTEST(model.index(0).data(TableListModel::rowCountTextRole).toString(), "sidebar");
    // The tooltip exists exactly for estimates, including the row where the server has none to
    // give.
    QCOMPARE(model.index(0).data(Qt::ToolTipRole).isValid(), estimate);
    QTEST(BrowsePane::rowCountText(table), "browse");
}

// Which server the MySQL engine depends on is decided by the port, not by the name. With MariaDB
// on 3306 and MySQL moved to 3310, the message therefore speaks of MariaDB. The first word of
// `said` also serves as the name expected on the start button.
void TstDatabaseBrowserView::stoppedLocalServer_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QList<DatabaseKind>>("running");
    QTest::addColumn<bool>("mariaDbOnMySqlPort"); // MariaDB set to 3306, MySQL elsewhere
    QTest::addColumn<QString>("said"); // empty: the engine connects as usual

    using Kinds = QList<DatabaseKind>;
    QTest::newRow("MySQL stopped")
        << DatabaseEngineType::mysql << Kinds {} << false << u"MySQL is stopped."_s;
    QTest::newRow("PostgreSQL stopped")
        << DatabaseEngineType::postgresql << Kinds {} << false << u"PostgreSQL is stopped."_s;
    // MariaDB listens on its own port by default: it says nothing about MySQL's.
    QTest::newRow("only MariaDB runs") << DatabaseEngineType::mysql << Kinds {DatabaseKind::mariadb}
                                       << false << u"MySQL is stopped."_s;
    QTest::newRow("MariaDB serves the MySQL port")
        << DatabaseEngineType::mysql << Kinds {} << true << u"MariaDB is stopped."_s;
    QTest::newRow("MySQL runs") << DatabaseEngineType::mysql << Kinds {DatabaseKind::mysql} << false
                                << QString();
    QTest::newRow("PostgreSQL runs")
        << DatabaseEngineType::postgresql << Kinds {DatabaseKind::postgresql} << false << QString();
}

void TstDatabaseBrowserView::stoppedLocalServer()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QList<DatabaseKind>, running);
    QFETCH(bool, mariaDbOnMySqlPort);
    QFETCH(QString, said);
    BrowserFixture f;
    // Both ports are set, so that 3306 belongs to MariaDB alone and the lookup has a single
    // answer.
    if (mariaDbOnMySqlPort) {
        f.databases.setPort(DatabaseKind::mariadb, 3306);
        f.databases.setPort(DatabaseKind::mysql, 3310);
    }
    for (DatabaseKind kind : std::as_const(running))
        f.databases.setRunning(kind, true);
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    auto *bar = find<QWidget>(view, u"stoppedServiceBar"_s);
    QVERIFY(!visibleIn(view, bar));

    auto *engines = find<QComboBox>(view, u"enginePicker"_s);
    // Looks up the row by the engine value stored with it, so this test does not depend on the
    // order of the picker.
    const int index = engines->findData(int(engine));
    engines->setCurrentIndex(index);
    Q_EMIT engines->activated(index);
    QCOMPARE(f.browser().selectedEngine(), engine);
    const QString database = engine == DatabaseEngineType::mysql ? u"laravel"_s : u"postgres"_s;
    // With the server marked as running the engine goes straight to a connect. Only its target is
    // compared: a marked server need not really listen, so the outcome is left open.
    if (said.isEmpty()) {
        QVERIFY(!visibleIn(view, bar));
        QCOMPARE(f.browser().databaseName(), database);
        return;
    }
    // Said plainly, with the way out, and no client's error from a connect that cannot work.
    QVERIFY(visibleIn(view, bar));
    QCOMPARE(find<QLabel>(view, u"stoppedServiceText"_s)->text(), said);
    // Takes the text before the first blank: "MariaDB is stopped." gives "MariaDB", and the button
    // is expected to read "Start MariaDB".
    const QString name = said.section(u' ', 0, 0);
    auto *start = find<QPushButton>(view, u"startServiceButton"_s);
    QVERIFY(visibleIn(view, start) && start->isEnabled());
    QCOMPARE(start->text(), u"Start "_s + name);
    QVERIFY(!f.browser().isConnected());
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(!visibleIn(view, find<QLabel>(view, u"connectionErrorText"_s)));
    QTRY_VERIFY2(LayoutAudit::check(bar).isEmpty(), qPrintable(LayoutAudit::report(bar)));

    // Back to SQLite, the engine has nothing to say about servers.
    engines->setCurrentIndex(0);
    Q_EMIT engines->activated(0);
    QVERIFY(!visibleIn(view, bar));
}

void TstDatabaseBrowserView::startsTheStoppedServer()
{
    BrowserFixture f;
    QList<DatabaseKind> started;
    std::optional<QString> failure = u"MySQL binary not found."_s;
    // The starter is a coroutine: it returns an error text on failure and nullopt on success. Its
    // captures are read through the lambda object even after the suspension, so that object has to
    // live until a start has ended. A success also marks the server as running, which the view
    // needs before it connects.
    f.browser().setServiceStarter([&](DatabaseKind kind) -> QCoro::Task<std::optional<QString>> {
        started << kind;
        // The pause suspends the start, so the click returns while it is still under way. If it
        // finished at once, the disabled button and "Starting MySQL…" could not be observed below.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        const std::optional<QString> outcome = failure;
        if (!outcome)
            f.databases.setRunning(kind, true);
        co_return outcome;
    });
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    auto *engines = find<QComboBox>(view, u"enginePicker"_s);
    engines->setCurrentIndex(1);
    Q_EMIT engines->activated(1);
    auto *start = find<QPushButton>(view, u"startServiceButton"_s);
    auto *error = find<QLabel>(view, u"connectionErrorText"_s);

    // A start that fails says why and offers the start again.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->text(), u"Starting MySQL…"_s);
    // The button comes back when the task has ended, so the checks after it see the final outcome.
    QTRY_VERIFY(start->isEnabled());
    QCOMPARE(started, QList<DatabaseKind> {DatabaseKind::mysql});
    QVERIFY(visibleIn(view, error));
    QCOMPARE(error->text(), *failure);
    QCOMPARE(start->text(), u"Start MySQL"_s);
    QVERIFY(!f.browser().isConnected());

    // Once the server runs, the browser connects to it with the quick-connect defaults.
    failure.reset();
    // The same button again, now with `failure` cleared, so the starter reports success. The two
    // entries in `started` after this are one for each click.
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY(!visibleIn(view, find<QWidget>(view, u"stoppedServiceBar"_s)));
    QCOMPARE(started.size(), 2);
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::mysql);
    QCOMPARE(f.browser().databaseName(), u"laravel"_s);
    // Nothing listens on the port in this test: what is said now is the connect's own outcome.
    QTRY_VERIFY(f.browser().isConnected() || f.browser().connectionError().has_value());
}

void TstDatabaseBrowserView::startFailureOfTheManager()
{
    // A system without any database program: the manager's own start refuses at once.
    QTemporaryDir root;
    // The second argument gives the fixture an empty directory as the root of its system, so no
    // database program can be found there. The directory is declared first in order to outlive the
    // fixture. No service starter is set, which leaves the manager's own start in use.
    BrowserFixture f({}, root.path());
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    auto *engines = find<QComboBox>(view, u"enginePicker"_s);
    engines->setCurrentIndex(1);
    Q_EMIT engines->activated(1);
    auto *start = find<QPushButton>(view, u"startServiceButton"_s);
    QTest::mouseClick(start, Qt::LeftButton);
    auto *error = find<QLabel>(view, u"connectionErrorText"_s);
    // The manager's real start runs here and may need longer than the default wait of the QTRY
    // macros.
    QTRY_VERIFY_WITH_TIMEOUT(visibleIn(view, error), 30000);
    QVERIFY2(error->text().contains(u"binary not found"_s), qPrintable(error->text()));
    QVERIFY(start->isEnabled());
    QVERIFY(!f.databases.isRunning(DatabaseKind::mysql));
}

// Each .env stands for a way to name the server. "mariadb" on localhost without a port falls back
// to 3306, which is MySQL's port here, so the message speaks of MySQL. A host name of another
// machine must not lead to an offer to start something locally.
void TstDatabaseBrowserView::siteOnAStoppedLocalServer_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QString>("said"); // empty: the site's server is not one of this machine's

    QTest::newRow("MySQL on its port")
        << QByteArray("DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\n")
        << u"MySQL is stopped."_s;
    QTest::newRow("by name, default port")
        << QByteArray("DB_CONNECTION=mariadb\nDB_HOST=localhost\nDB_DATABASE=shop\n")
        << u"MySQL is stopped."_s;
    QTest::newRow("PostgreSQL")
        << QByteArray("DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\nDB_DATABASE=shop\n")
        << u"PostgreSQL is stopped."_s;
    QTest::newRow("another machine")
        << QByteArray("DB_CONNECTION=mysql\nDB_HOST=db.example.com\nDB_DATABASE=shop\n")
        << QString();
}

// A site whose .env names a server of this machine that is stopped: said so, and started on
// request, then the site's own database opens.
void TstDatabaseBrowserView::siteOnAStoppedLocalServer()
{
    QFETCH(QByteArray, env);
    QFETCH(QString, said);
    BrowserFixture f;
    QList<DatabaseKind> started;
    // This starter completes without suspending. It marks the server as running before it returns,
    // which lets the view close the bar and go on to the site's database.
    f.browser().setServiceStarter(
        [&](DatabaseKind kind) -> QCoro::Task<std::optional<QString>> {
            started << kind;
            f.databases.setRunning(kind, true);
            co_return std::nullopt;
        });
    const QString shop = f.stack.makeFolder(f.stack.sitePath(u"shop"_s));
    QVERIFY(TestFiles::write(shop + u"/.env"_s, env));
    f.stack.scan();
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(780, 500);
    view.show();
    auto *quick = find<QPushButton>(view, u"quickConnectButton"_s);
    // With a single site there is one such button. If the scan did not offer the site, the test
    // ends here instead of clicking on null.
    QVERIFY(quick);
    QTest::mouseClick(quick, Qt::LeftButton);
    auto *bar = find<QWidget>(view, u"stoppedServiceBar"_s);
    // For a server elsewhere the view connects directly. The test does not wait for the outcome,
    // since the host is not expected to answer.
    if (said.isEmpty()) {
        QVERIFY(!visibleIn(view, bar));
        QCOMPARE(f.browser().databaseName(), u"shop"_s);
        return;
    }
    QVERIFY(visibleIn(view, bar));
    QCOMPARE(find<QLabel>(view, u"stoppedServiceText"_s)->text(), said);
    QVERIFY(!f.browser().connectionError().has_value());
    // Only two engines are possible here: a .env that says "mariadb" is also handled as MySQL, as
    // the message for its row shows.
    const DatabaseEngineType engine = said.startsWith(u"MySQL"_s) ? DatabaseEngineType::mysql
                                                                   : DatabaseEngineType::postgresql;
    QCOMPARE(f.browser().selectedEngine(), engine);
    QCOMPARE(find<QComboBox>(view, u"enginePicker"_s)->currentData().toInt(), int(engine));

    QTest::mouseClick(find<QPushButton>(view, u"startServiceButton"_s), Qt::LeftButton);
    QTRY_VERIFY(!visibleIn(view, bar));
    QCOMPARE(started.size(), 1);
    // The site's settings, not the engine's quick-connect defaults.
    QCOMPARE(f.browser().databaseName(), u"shop"_s);
    // The selection has to survive the start of the server, because the view takes from it which
    // database to open afterwards.
    QCOMPARE(view.selectedSite()->name, u"shop"_s);
}

void TstDatabaseBrowserView::webAdminerButton()
{
    FixtureServer server;
    QVERIFY(server.start());
    // A download that fails: long enough to see the button busy, then the error as tooltip.
    BrowserFixture f(AdminerRelease {server.url(u"/missing.php"_s), QString(64, u'a')});
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.show();
    auto *adminer = find<QPushButton>(view, u"webAdminerButton"_s);
    QTest::mouseClick(adminer, Qt::LeftButton);
    // The flag and the busy label are set within the click, so they are checked before the event
    // loop can deliver the failed download.
    QVERIFY(f.browser().isProvisioningAdminer());
    QCOMPARE(adminer->text(), u"Preparing Adminer…"_s);
    QVERIFY(!adminer->isEnabled());
    QTRY_VERIFY(!f.browser().isProvisioningAdminer());
    QVERIFY(adminer->isEnabled());
    QCOMPARE(adminer->text(), u"Web Adminer (db.test)"_s);
    // The tooltip changes from the description of the button to the cause of the failure, while
    // the label goes back to its usual text and the button can be pressed again.
    QCOMPARE(adminer->toolTip(), *f.browser().adminerError());

    // The label follows the local domain.
    AppConfig config = f.stack.config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    f.stack.setConfig(config);
    QCOMPARE(adminer->text(), u"Web Adminer (db.lan)"_s);
}

void TstDatabaseBrowserView::diagramLoadsFiltersAndExports()
{
    BrowserFixture f;
    DatabaseBrowserView view(f.browser(), *f.stack.manager, f.stack.presenter);
    view.resize(900, 600);
    view.show();
    awaitTask(f.browser().openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    // The diagram exists only while its mode is chosen. It is created on entering and gone after
    // leaving, so the pointers to it and its canvas taken below must not be used after the mode
    // changes near the end.
    QCOMPARE(view.erDiagram(), nullptr);
    view.setRightMode(DatabaseBrowserView::RightMode::erDiagram);
    ERDiagramView *diagram = view.erDiagram();
    QVERIFY(diagram);
    // The key joins the engine's name and the table names in list order, so another engine or
    // another set of tables gives a different key.
    QCOMPARE(DatabaseBrowserView::schemaTaskKey(f.browser().selectedEngine(), f.browser().tables()),
             u"SQLite:posts|tags|users"_s);
    // The schema task fills in every table's columns.
    QTRY_VERIFY(std::all_of(diagram->tables().cbegin(), diagram->tables().cend(),
                            [](const TableNode &node) { return !node.columns.isEmpty(); }));
    QCOMPARE(find<QLabel>(view, u"erTableCounter"_s)->text(), u"3 Tables Mapped"_s);
    QCOMPARE(find<QLabel>(view, u"erRelationCounter"_s)->text(), u"1 Relations"_s);
    if (!m_grabs.isEmpty())
        view.grab().save(m_grabs + u"/browser-diagram.png"_s);

    // Clicking a card selects it, clicking again clears it.
    ERDiagramCanvas *canvas = diagram->canvas();
    // The layout works in the canvas's own coordinates, as does QTest::mouseClick, so the centre
    // needs no conversion beyond rounding. Frame 0 belongs to `posts`, the first table by name.
    const QPoint card = canvas->diagramLayout().nodeFrame(0).center().toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, card);
    QCOMPARE(diagram->selectedTableId(), u"posts"_s);

    // The badge covers no table, on screen or in the image, whatever the columns.
    for (ERDiagramColumnLayout columns : ERDiagramColumnLayouts::all()) {
        // Each choice lays out the cards again and may move the badge and resize the canvas, so
        // all three are read afresh in every pass.
        diagram->setSelectedLayout(columns);
        const QRectF badge = canvas->badgeFrame();
        QVERIFY(QRectF(QPointF(), canvas->canvasSize()).contains(badge));
        for (int i = 0; i < canvas->diagramLayout().filtered().size(); ++i)
            QVERIFY(!canvas->diagramLayout().nodeFrame(i).intersects(badge));
    }
    diagram->setSelectedLayout(ERDiagramColumnLayout::automatic);

    // A filter that hides every table: the export still covers the canvas and its badge.
    diagram->setSearchText(u"nothing"_s);
    QCOMPARE(find<EmptyStateView>(view, u"erNoMatch"_s)->title(),
             u"No tables matching \"nothing\""_s);
    QString target = f.path(u"schema.png"_s);
    QString suggested;
    // Takes the place of the file dialog. `target` is captured by reference, so the assignment
    // further down sends the next export elsewhere without setting the callback again.
    diagram->setSaveLocation([&](QWidget *, const QString &name) {
        suggested = name;
        return target;
    });
    QTest::mouseClick(find<QPushButton>(view, u"erExport"_s), Qt::LeftButton);
    QCOMPARE(suggested, u"calvora_database_schema_diagram.png"_s);
    QImage image(target);
    // No table is left to draw, so this is the size the canvas keeps when empty. With four columns
    // it grows from 1400 to 2176 although the filter is the same: the width follows the column
    // setting and not the cards on show.
    QCOMPARE(image.size(), QSize(1400, 600));
    diagram->setSelectedLayout(ERDiagramColumnLayout::four);
    QTest::mouseClick(find<QPushButton>(view, u"erExport"_s), Qt::LeftButton);
    // Loads the file again, because the second export has overwritten the first at the same path.
    QCOMPARE(QImage(target).size(), QSize(2176, 600));

    // A write that fails says why.
    target = f.path(u"no-such-folder/schema.png"_s);
    // The parent folder does not exist, so the image cannot be written there. The failure is
    // reported as a toast, the newest being the last in the list.
    QTest::mouseClick(find<QPushButton>(view, u"erExport"_s), Qt::LeftButton);
    const AppToast &toast = f.stack.presenter.activeToasts().constLast();
    QCOMPARE(toast.title, u"PNG Export Failed"_s);
    // The fixed words take 34 characters before the path and 2 after it, 36 in all. Being longer
    // than the path plus 40 means that at least 5 characters of an actual reason follow.
    QVERIFY2(toast.message.startsWith(u"The diagram could not be saved to "_s + target + u": "_s)
                 && toast.message.size() > target.size() + 40,
             qPrintable(toast.message));

    // Leaving the mode drops the diagram's own state.
    view.setRightMode(DatabaseBrowserView::RightMode::sql);
    QCOMPARE(view.erDiagram(), nullptr);
    view.setRightMode(DatabaseBrowserView::RightMode::erDiagram);
    // The search text was "nothing" and the layout four columns before the mode was left, so the
    // defaults found here show a newly built diagram and not the old one brought back.
    QCOMPARE(view.erDiagram()->searchText(), QString());
    QCOMPARE(view.erDiagram()->selectedLayout(), ERDiagramColumnLayout::automatic);
    QCOMPARE(view.erDiagram()->selectedTableId(), std::nullopt);
}

void TstDatabaseBrowserView::viewsShareOneConnection()
{
    BrowserFixture f;
    // The window and the tool section each build a view on the one browser.
    DatabaseBrowserView window(f.browser(), *f.stack.manager, f.stack.presenter);
    DatabaseBrowserView section(f.browser(), *f.stack.manager, f.stack.presenter);
    window.show();
    section.show();
    // Opened through the browser and not through either view, so both have to learn of the
    // connection from the browser's own changes.
    awaitTask(f.browser().openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    for (DatabaseBrowserView *view : {&window, &section}) {
        QCOMPARE(find<QLabel>(*view, u"connectionStatusText"_s)->text(), u"Connected (SQLite)"_s);
        QCOMPARE(find<QListView>(*view, u"tableList"_s)->model()->rowCount(), 3);
    }
    // Pressed in one view and checked in the other: disconnecting closes the shared connection,
    // and the view that was not clicked has to follow.
    QTest::mouseClick(find<QPushButton>(section, u"disconnectButton"_s), Qt::LeftButton);
    QCOMPARE(find<QLabel>(window, u"sidebarPlaceholder"_s)->text(), u"No connection"_s);
    QVERIFY(!find<QPushButton>(window, u"disconnectButton"_s)->isEnabled());
}

// The test class is declared in this .cpp file with Q_OBJECT, so the moc output has to be included
// after it; without that include the meta-object code would be missing at link time.
QTEST_MAIN(TstDatabaseBrowserView)
#include "tst_databasebrowserview.moc"
