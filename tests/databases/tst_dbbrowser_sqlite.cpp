// SPDX-License-Identifier: GPL-3.0-or-later
// The browser on SQLite files made by the sqlite3 program.
#include "browserfixture.h"
#include "databases/browser/sqlitedatabase.h"
#include "databases/browser/sqlitejobs.h"
#include "missingtools.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the database browser on files built by the sqlite3 program, mostly from this schema, and
// checks what it reports. Tests enter at two levels: through DatabaseBrowser, whose calls are
// awaited on the event loop and which checks a query's text first, and through SqliteJobs on an
// open SqliteDatabase, which skips that text check. They cover opening, listing, loading rows,
// confirmation of changes, cancelling and results overtaken by a newer request. Each test builds
// its own files, because several of them change the data.
const QString schema = uR"SQL(
CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note, data BLOB);
INSERT INTO users (name, note, data) VALUES ('ann', NULL, X''), ('bob', 'NULL', X'41004243'),
    ('cy', 'line
break', NULL);
CREATE TABLE posts (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER REFERENCES users(id),
    owner INTEGER REFERENCES users, title TEXT);
INSERT INTO posts (user_id, title) VALUES (1, 'a'), (2, 'b');
CREATE TABLE "we""ird" (v);
INSERT INTO "we""ird" VALUES (1);
CREATE TABLE many (n);
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 600)
    INSERT INTO many SELECT n FROM c;
CREATE VIEW recent AS SELECT * FROM posts;
CREATE INDEX posts_title ON posts(title);
)SQL"_s;

} // namespace

// The expected figures below follow from the schema above: 600 rows in many, three users, two
// posts and one row in the table with a quote in its name. A change to the schema has to be
// carried into those checks.
class TstDbBrowserSqlite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void missingFileIsNotCreated();
    void fileThatIsNoDatabase();
    void listsTablesWithCounts();
    void columnsForeignKeysAndRows();
    void queryRules();
    void everyConnectionTreatsTheFileAsUntrusted_data();
    void everyConnectionTreatsTheFileAsUntrusted();
    void aConfirmedSettingEndsWithItsRun();
    void tokenizerAddressesNeverPass_data();
    void tokenizerAddressesNeverPass();
    void unconfirmedStatementsOnlyReadOrReport_data();
    void unconfirmedStatementsOnlyReadOrReport();
    void queryMessagesAndRelisting();
    void everyStatementOfAConfirmedQueryRuns();
    void cancelEndsALongQuery();
    void secondFileReplacesTheFirst();
    void lateResultsAreDropped();
};

void TstDbBrowserSqlite::initTestCase()
{
    if (!QFileInfo::exists(u"/usr/bin/sqlite3"_s))
        SKIP_OR_FAIL_MISSING_TOOL("the sqlite3 program is not installed");
}

// SQLite creates a missing file by default when it opens one. Here a wrong path must give an error
// and leave nothing on disk.
void TstDbBrowserSqlite::missingFileIsNotCreated()
{
    BrowserFixture f;
    const QString missing = f.path(u"nothing.sqlite"_s);
    awaitTask(f.browser().openSQLite(missing));
    QCOMPARE(f.browser().connectionError(), u"unable to open database file"_s);
    QVERIFY(!f.browser().isConnected());
    QCOMPARE(f.browser().sqliteDatabasePath(), std::nullopt);
    QVERIFY(!QFile::exists(missing));
}

// SQLite can accept a file at opening and notice its wrong content only at the first read. The
// browser must still report that as a failed open, with no path kept.
void TstDbBrowserSqlite::fileThatIsNoDatabase()
{
    BrowserFixture f;
    const QString text = f.path(u"notes.txt"_s);
    // 4096 bytes are more than SQLite's 100-byte header, so the file is judged by its content and
    // not by being too short.
    QVERIFY(TestFiles::write(text, QByteArray(4096, 'x')));
    awaitTask(f.browser().openSQLite(text));
    QCOMPARE(f.browser().connectionError(), u"file is not a database"_s);
    QVERIFY(!f.browser().isConnected());
    QCOMPARE(f.browser().sqliteDatabasePath(), std::nullopt);

    // An empty file is an empty database.
    const QString empty = f.path(u"empty.sqlite"_s);
    QVERIFY(TestFiles::write(empty, QByteArray()));
    awaitTask(f.browser().openSQLite(empty));
    QVERIFY(f.browser().isConnected());
    QVERIFY(f.browser().tables().isEmpty());
    // The same browser failed just before, so this also shows that a successful open clears the
    // earlier error.
    QCOMPARE(f.browser().connectionError(), std::nullopt);
}

void TstDbBrowserSqlite::listsTablesWithCounts()
{
    BrowserFixture f;
    const QString file = f.makeSqlite(u"app.sqlite"_s, schema);
    QVERIFY(!file.isEmpty());
    awaitTask(f.browser().openSQLite(file));
    QVERIFY(f.browser().isConnected());
    QCOMPARE(f.browser().sqliteDatabasePath(), file);
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::sqlite);
    // System tables included, views and indexes not, in name order.
    QCOMPARE(tableNames(f.browser().tables()),
             (QStringList {u"many"_s, u"posts"_s, u"sqlite_sequence"_s, u"users"_s, u"we\"ird"_s}));
    // The counts arrive after the list itself, so awaiting openSQLite() is not enough to read
    // them.
    QVERIFY(f.waitForCounts());
    QCOMPARE(findTable(f.browser(), u"many"_s)->rowCount, 600);
    QCOMPARE(findTable(f.browser(), u"posts"_s)->rowCount, 2);
    // SQLite adds this table because posts uses AUTOINCREMENT. It holds one row for each such
    // table that has had an insert, which here is posts alone.
    QCOMPARE(findTable(f.browser(), u"sqlite_sequence"_s)->rowCount, 1);
    QCOMPARE(findTable(f.browser(), u"users"_s)->rowCount, 3);
    // The quote in the name must be doubled inside a quoted identifier, or the counting statement
    // would not parse.
    QCOMPARE(findTable(f.browser(), u"we\"ird"_s)->rowCount, 1);

    // Disconnecting keeps the engine and the database name of the last server connection.
    f.browser().disconnect();
    QVERIFY(f.browser().tables().isEmpty());
    QVERIFY(!f.browser().isConnected());
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::sqlite);
    // No server was connected in this test, so this is the name the browser starts out with.
    QCOMPARE(f.browser().databaseName(), u"laravel"_s);
}

// Loads tables one at a time and checks columns, references and rows, then the row limits, and
// last the loading of all columns at once. The second argument of loadTable() asks for rows, the
// third limits their number.
void TstDbBrowserSqlite::columnsForeignKeysAndRows()
{
    BrowserFixture f;
    const QString file = f.makeSqlite(u"app.sqlite"_s, schema);
    awaitTask(f.browser().openSQLite(file));

    awaitTask(f.browser().loadTable(u"users"_s, true, 50));
    const DbTable *users = findTable(f.browser(), u"users"_s);
    QCOMPARE(users->columns.size(), 4);
    QVERIFY(users->columns.at(0).isPrimaryKey);
    QCOMPARE(users->columns.at(0).type, u"INTEGER"_s);
    QVERIFY(!users->columns.at(1).isNullable);
    // The default is given as SQL text, so the quotes belong to the value.
    QCOMPARE(users->columns.at(1).defaultValue, u"'x'"_s);
    // The column note is declared without a type, which gives an empty string.
    QCOMPARE(users->columns.at(2).type, QString());
    QVERIFY(users->columns.at(2).isNullable);
    QCOMPARE(users->columns.at(2).defaultValue, std::nullopt);
    QCOMPARE(users->rows.size(), 3);
    // NULL as text, the text "NULL" alike, a blob up to its zero byte.
    QCOMPARE(users->rows.at(0), (QStringList {u"1"_s, u"ann"_s, u"NULL"_s, QString()}));
    // The blob X'41004243' is an A, a zero byte, a B and a C, so the text ends after the A.
    QCOMPARE(users->rows.at(1), (QStringList {u"2"_s, u"bob"_s, u"NULL"_s, u"A"_s}));
    QCOMPARE(users->rows.at(2).at(2), u"line\nbreak"_s);

    awaitTask(f.browser().loadTable(u"posts"_s, false, 50));
    const DbTable *posts = findTable(f.browser(), u"posts"_s);
    // A reference to the implicit primary key names no column and is left out.
    QCOMPARE(posts->foreignKeys.size(), 1);
    QCOMPARE(posts->foreignKeys.value(u"user_id"_s), (DbForeignKey {u"users"_s, u"id"_s}));
    QVERIFY(posts->rows.isEmpty());

    // The limit is held between 1 and 500: asking for 0 gives one row, and asking for 10000 gives
    // 500 of the 600.
    awaitTask(f.browser().loadTable(u"many"_s, true, 0));
    QCOMPARE(findTable(f.browser(), u"many"_s)->rows.size(), 1);
    awaitTask(f.browser().loadTable(u"many"_s, true, 10000));
    QCOMPARE(findTable(f.browser(), u"many"_s)->rows.size(), 500);
    awaitTask(f.browser().loadTable(u"we\"ird"_s, true, 50));
    QCOMPARE(findTable(f.browser(), u"we\"ird"_s)->rows, (QList<QStringList> {{u"1"_s}}));

    // Loading metadata only keeps the rows loaded before; an unknown name changes nothing.
    awaitTask(f.browser().loadTable(u"users"_s, false, 50));
    QCOMPARE(findTable(f.browser(), u"users"_s)->rows.size(), 3);
    QSignalSpy changes(&f.browser(), &DatabaseBrowser::tablesChanged);
    awaitTask(f.browser().loadTable(u"nope"_s, true, 50));
    QCOMPARE(changes.size(), 0);

    // The schema of every table at once, for the diagram.
    f.browser().disconnect();
    awaitTask(f.browser().openSQLite(file));
    awaitTask(f.browser().loadAllTableMetadata());
    QCOMPARE(findTable(f.browser(), u"posts"_s)->columns.size(), 4);
    QCOMPARE(findTable(f.browser(), u"many"_s)->columns.size(), 1);
    QVERIFY(findTable(f.browser(), u"many"_s)->rows.isEmpty());
}

// Runs the refused queries first and counts the rows afterwards, so a refused statement that took
// effect after all would show up in the figures.
void TstDbBrowserSqlite::queryRules()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    // Without a connection the query ends in an error result, so a caller needs no check of its
    // own beforehand.
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT 1"_s, false)).error,
             u"No database connection. Pick a site first."_s);
    awaitTask(browser.openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));

    const QString confirm = u"This query changes data or schema and requires confirmation."_s;
    // The error is optional like the one in DbQueryResult, so the two can be compared directly.
    struct Case
    {
        QString query;
        bool confirmed;
        std::optional<QString> error;
    };
    // The blank query fails even when confirmed, since it holds nothing to run. In the third case
    // the change stands behind a harmless SELECT, so looking at the first statement alone would
    // not do. The last three are errors in SQLite's own words, passed on unchanged.
    const QList<Case> cases {
        {u"  \n "_s, true, u"Enter a SQL query first."_s},
        {u"INSERT INTO many VALUES (1)"_s, false, confirm},
        {u"SELECT 1; DELETE FROM many"_s, false, confirm},
        // The text passes; SQLite's authorizer sees the pragma set a value.
        {u"PRAGMA user_version = 5"_s, false,
         u"This query sets PRAGMA user_version and requires confirmation."_s},
        // SQLite calls the statement read-only, yet the next read would lock the file against
        // the site.
        {u"PRAGMA locking_mode=EXCLUSIVE"_s, false,
         u"This query sets PRAGMA locking_mode and requires confirmation."_s},
        {u"SELECT id FROM users WHERE"_s, false, u"incomplete input"_s},
        {u"SELECT ) FROM users"_s, false, u"near \")\": syntax error"_s},
        {u"SELECT * FROM nowhere"_s, false, u"no such table: nowhere"_s},
    };
    for (const Case &c : cases) {
        const DbQueryResult refused = awaitResult(browser.runQuery(c.query, c.confirmed));
        QVERIFY2(refused.error == c.error,
                 qPrintable(c.query + u" gave "_s + refused.error.value_or(u"no error"_s)));
    }
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM many"_s, false)).rows,
             (QList<QList<DbValue>> {{u"600"_s}}));

    // A select without matches gives its columns, no rows and no message.
    DbQueryResult result
        = awaitResult(browser.runQuery(u"SELECT id, name FROM users WHERE id < 0"_s, false));
    QCOMPARE(result.columns, (QStringList {u"id"_s, u"name"_s}));
    // The absent message is what tells an empty select apart from a change, which reports its
    // affected rows.
    QVERIFY(result.rows.isEmpty() && !result.message && !result.error);

    // At most 500 rows; NULL is absent, the text "NULL" is text.
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT * FROM many"_s, false)).rows.size(), 500);
    result = awaitResult(browser.runQuery(u"SELECT note FROM users ORDER BY id"_s, false));
    // Query results keep NULL and the text "NULL" apart, whereas the rows from loadTable() show
    // both as the same text.
    QCOMPARE(result.rows.at(0), (QList<DbValue> {std::nullopt}));
    QCOMPARE(result.rows.at(1), (QList<DbValue> {u"NULL"_s}));

    // Nothing changed unconfirmed.
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM many"_s, false)).rows,
             (QList<QList<DbValue>> {{u"600"_s}}));
    QCOMPARE(awaitResult(browser.runQuery(u"PRAGMA user_version"_s, false)).rows,
             (QList<QList<DbValue>> {{u"0"_s}}));
}

// Each row pairs an option of sqlite3_db_config() with the value it must have on a connection that
// was just opened.
void TstDbBrowserSqlite::everyConnectionTreatsTheFileAsUntrusted_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("value");
    QTest::newRow("no tokenizer from a pointer") << int(SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER) << 0;
    // In defensive mode SQLite rejects ordinary SQL that could deliberately corrupt the file, such
    // as direct writes to its schema table.
    QTest::newRow("defensive") << int(SQLITE_DBCONFIG_DEFENSIVE) << 1;
    QTest::newRow("schema not trusted") << int(SQLITE_DBCONFIG_TRUSTED_SCHEMA) << 0;
    QTest::newRow("no extension") << int(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION) << 0;
}

void TstDbBrowserSqlite::everyConnectionTreatsTheFileAsUntrusted()
{
    QFETCH(int, setting);
    QFETCH(int, value);
    BrowserFixture f;
    const QString file = f.makeSqlite(u"app.sqlite"_s, schema);
    QVERIFY(!file.isEmpty());
    SqliteDatabase database;
    QVERIFY(database.open(file));
    // An option reports 0 or 1, so this start value fails the comparison if the call writes
    // nothing.
    int inForce = -1;
    // A negative argument asks for the current value and leaves the setting unchanged.
    QCOMPARE(sqlite3_db_config(database.handle(), setting, -1, &inForce), SQLITE_OK);
    QCOMPARE(inForce, value);
}

void TstDbBrowserSqlite::aConfirmedSettingEndsWithItsRun()
{
    BrowserFixture f;
    const QString file = f.makeSqlite(u"app.sqlite"_s, schema);
    QVERIFY(!file.isEmpty());
    SqliteDatabase database;
    QVERIFY(database.open(file));
    // The user may confirm trusting the file's schema; every statement after it, confirmed or
    // not, still runs under the settings for a file this program did not write.
    const SqliteJobs::QueryOutcome trusted
        = SqliteJobs::runQuery(database, u"PRAGMA trusted_schema = 1"_s, true, {});
    QCOMPARE(trusted.result.error, std::nullopt);
    for (const bool confirmed : {false, true}) {
        const SqliteJobs::QueryOutcome later
            = SqliteJobs::runQuery(database, u"PRAGMA trusted_schema"_s, confirmed, {});
        QCOMPARE(later.result.error, std::nullopt);
        QCOMPARE(later.result.rows, (QList<QList<DbValue>> {{u"0"_s}}));
    }
}

// Both rows expect the same outcome, because confirming must make no difference here.
void TstDbBrowserSqlite::tokenizerAddressesNeverPass_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("unconfirmed") << false;
    QTest::newRow("confirmed") << true;
}

// The order matters: the attempts to set and to read the address come first, and the match that
// follows on the same connection shows that the tokenizer was left alone.
void TstDbBrowserSqlite::tokenizerAddressesNeverPass()
{
    QFETCH(bool, confirmed);
    BrowserFixture f;
    // An fts4 table that names no tokenizer uses the one called simple, which is the one the query
    // below tries to replace.
    const QString file = f.makeSqlite(
        u"app.sqlite"_s,
        u"CREATE VIRTUAL TABLE docs USING fts4(body); INSERT INTO docs VALUES ('hello there');"_s);
    QVERIFY(!file.isEmpty());
    // A connection that has not used the table yet, which takes its tokenizer at first use.
    SqliteDatabase database;
    QVERIFY(database.open(file));
    // A tokenizer registered at an address the text chose is called by the next match: the
    // process would die there. Refused before it runs, and not something to confirm.
    SqliteJobs::QueryOutcome outcome
        = SqliteJobs::runQuery(database,
                               u"SELECT fts3_tokenizer('simple', x'4141414141414141'); "
                               "SELECT * FROM docs WHERE docs MATCH 'hello'"_s,
                               confirmed, {});
    QVERIFY(outcome.result.error);
    // With this flag set the user could confirm and run the query again, so a refusal that is
    // final has to leave it unset.
    QVERIFY(!outcome.result.needsConfirmation);
    // Nor does the library's address come out.
    outcome
        = SqliteJobs::runQuery(database, u"SELECT hex(fts3_tokenizer('simple'))"_s, confirmed, {});
    // If the call were let through, hex() would turn the address into a row of readable text.
    QVERIFY(outcome.result.error);
    QVERIFY(outcome.result.rows.isEmpty());
    // The table still matches with its own tokenizer.
    outcome = SqliteJobs::runQuery(database, u"SELECT * FROM docs WHERE docs MATCH 'hello'"_s,
                                   false, {});
    QCOMPARE(outcome.result.error, std::nullopt);
    QCOMPARE(outcome.result.rows, (QList<QList<DbValue>> {{u"hello there"_s}}));
    // A confirmed change that would damage the file on purpose is still refused.
    outcome = SqliteJobs::runQuery(
        database,
        u"PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE name = 'docs'"_s,
        true, {});
    // This run is confirmed in both rows of the table. On a defensive connection, writable_schema
    // does not open sqlite_master to a plain UPDATE.
    QVERIFY(outcome.result.error);
}

// The rows fall into two groups: statements that must be refused with a given message, then reads
// and reports that must run without one. The second group keeps the rule from growing so strict
// that ordinary browsing needs confirmation.
void TstDbBrowserSqlite::unconfirmedStatementsOnlyReadOrReport_data()
{
    QTest::addColumn<QString>("query");
    // Empty when it runs.
    QTest::addColumn<QString>("refusal");

    // The name is passed as the query spells it, because the message repeats that spelling.
    const auto sets = [](const char *pragma) {
        return u"This query sets PRAGMA %1 and requires confirmation."_s.arg(
            QLatin1StringView(pragma));
    };
    const QString attaches
        = u"This query attaches or detaches a database and requires confirmation."_s;
    // SQLite calls every one of these read-only.
    QTest::newRow("exclusive locking")
        << u"PRAGMA locking_mode=EXCLUSIVE"_s << sets("locking_mode");
    // The message keeps the capitals but leaves out the schema name main.
    QTest::newRow("exclusive locking of a named schema, lower case")
        << u"pragma main.LOCKING_MODE = exclusive"_s << sets("LOCKING_MODE");
    QTest::newRow("a negative value") << u"PRAGMA cache_size = -100"_s << sets("cache_size");
    // Parentheses set a value here, yet in table_info(users) below they only name a table, so the
    // form of the statement alone cannot decide.
    QTest::newRow("a value in parentheses") << u"PRAGMA busy_timeout(0)"_s << sets("busy_timeout");
    QTest::newRow("foreign keys off") << u"PRAGMA foreign_keys = OFF"_s << sets("foreign_keys");
    QTest::newRow("writable schema") << u"PRAGMA writable_schema = ON"_s << sets("writable_schema");
    // ATTACH creates a missing file once it is used, so the test also checks that no such file
    // appears. The %dir is replaced by the fixture's folder.
    QTest::newRow("attach") << u"ATTACH '%dir/attached.sqlite' AS other"_s << attaches;
    QTest::newRow("detach") << u"DETACH main"_s << attaches;
    // The filtered read gives SQLite a reason to gather statistics on the index, which optimize
    // would store in the table sqlite_stat1.
    QTest::newRow("optimize writes statistics")
        << u"SELECT COUNT(*) FROM posts WHERE title = 'a'; PRAGMA optimize"_s
        << u"This query changes data or schema and requires confirmation."_s;
    // Neither statement changes data, but without a COMMIT the read lock would outlast the run and
    // hold up a write by the site.
    QTest::newRow("a transaction left open holds its lock")
        << u"BEGIN; SELECT COUNT(*) FROM many"_s
        << u"This query changes data or schema and requires confirmation."_s;
    QTest::newRow("an extension") << u"SELECT load_extension('/nonexistent/extension')"_s
                                  << u"This query loads an extension and requires confirmation."_s;
    // SQL function names ignore case, so a comparison with the lower-case name alone would miss
    // this call.
    QTest::newRow("an extension behind another name's case")
        << u"SELECT LOAD_EXTENSION('/nonexistent/extension')"_s
        << u"This query loads an extension and requires confirmation."_s;
    // Reads, and pragmas that only report, still run.
    QTest::newRow("a read") << u"SELECT COUNT(*) FROM many"_s << QString();
    QTest::newRow("a recursive read")
        << u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) "
           "SELECT * FROM c"_s
        << QString();
    QTest::newRow("a read through a view") << u"SELECT * FROM recent"_s << QString();
    QTest::newRow("a reporting pragma") << u"PRAGMA locking_mode"_s << QString();
    // SQLite does not call this one read-only: with a value it changes the journal.
    QTest::newRow("the journal mode") << u"PRAGMA journal_mode"_s << QString();
    QTest::newRow("a pragma that reports on a table") << u"PRAGMA table_info(users)"_s << QString();
    QTest::newRow("a pragma that reports on an index")
        << u"PRAGMA index_info('posts_title')"_s << QString();
    // The same report in the form of a table, read through an ordinary SELECT.
    QTest::newRow("a pragma table")
        << u"SELECT name FROM pragma_table_info('users')"_s << QString();
    // The 5 limits how many problems are listed; it sets nothing on the connection.
    QTest::newRow("a bounded integrity check") << u"PRAGMA integrity_check(5)"_s << QString();
}

// Looks at the after-effects of the query before its message, so a statement that left a lock, a
// file or a table behind fails on that effect first.
void TstDbBrowserSqlite::unconfirmedStatementsOnlyReadOrReport()
{
    QFETCH(QString, query);
    QFETCH(QString, refusal);
    BrowserFixture f;
    const QString file = f.makeSqlite(u"app.sqlite"_s, schema);
    QVERIFY(!file.isEmpty());
    query.replace(u"%dir"_s, f.files.path());
    SqliteDatabase database;
    QVERIFY(database.open(file));
    // SQLite's own judgement, without the browser's text check before it.
    const SqliteJobs::QueryOutcome outcome = SqliteJobs::runQuery(database, query, false, {});

    // The reads the browser makes next, and the site's own process writing after them.
    QCOMPARE(SqliteJobs::runQuery(database, u"SELECT COUNT(*) FROM many"_s, false, {}).result.rows,
             (QList<QList<DbValue>> {{u"600"_s}}));
    // This connection is still open while another process writes. A lock left by the query would
    // make sqlite3 exit with an error here.
    const ProcessResult site
        = ProcessRunner::run(u"/usr/bin/sqlite3"_s, {file, u"INSERT INTO many VALUES (0)"_s});
    QVERIFY2(site.exitCode == 0, qPrintable(site.stdErr));
    QVERIFY(!QFile::exists(f.path(u"attached.sqlite"_s)));
    QVERIFY(SqliteJobs::tableNames(database)->indexOf(u"sqlite_stat1"_s) < 0);
    QCOMPARE(outcome.result.error.value_or(QString()), refusal);
    // A refusal is what the user may confirm.
    QCOMPARE(outcome.result.needsConfirmation, !refusal.isEmpty());
    // This holds for the refused rows, which did not run, and for the others, which only read.
    QVERIFY(!outcome.mayHaveChanged);

    // The browser's own statements and a confirmed one are not asked.
    QCOMPARE(SqliteJobs::tableDetails(database, u"users"_s, false, 0).columns.size(), 4);
    // The same connection accepts a confirmed change after the unconfirmed run, so the restriction
    // applies to a run and not to the connection.
    QCOMPARE(SqliteJobs::runQuery(database, u"PRAGMA user_version = 7"_s, true, {}).result.error,
             std::nullopt);
    QCOMPARE(SqliteJobs::runQuery(database, u"PRAGMA user_version"_s, false, {}).result.rows,
             (QList<QList<DbValue>> {{u"7"_s}}));
}

void TstDbBrowserSqlite::queryMessagesAndRelisting()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    awaitTask(browser.openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    QVERIFY(f.waitForCounts());
    // Each listing gives the tables new ids, so a changed id later on proves that the list was
    // read again.
    const QUuid before = findTable(browser, u"users"_s)->id;

    DbQueryResult result = awaitResult(browser.runQuery(u"UPDATE users SET note = 'n'"_s, true));
    QCOMPARE(result.affectedRows, 3);
    QCOMPARE(result.message, u"Query completed successfully. 3 row(s) affected."_s);
    QVERIFY(result.columns.isEmpty());
    // The list was read again: fresh identities, columns dropped.
    QVERIFY(findTable(browser, u"users"_s)->id != before);

    // A schema change shows in the list; its count reads 0 changed rows.
    result = awaitResult(browser.runQuery(u"CREATE TABLE added (a)"_s, true));
    // SQLite's change counter still stands at the 3 of the UPDATE, because CREATE TABLE does not
    // touch it. The result must therefore tell whether the run itself changed rows.
    QCOMPARE(result.affectedRows, 0);
    QVERIFY(findTable(browser, u"added"_s));
    QVERIFY(f.waitForCounts());
}

// Sends several statements in one text and checks that the counts add up, which rows are returned
// and what remains after a failure.
void TstDbBrowserSqlite::everyStatementOfAConfirmedQueryRuns()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    awaitTask(browser.openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));

    DbQueryResult result = awaitResult(
        browser.runQuery(u"SELECT 1; DELETE FROM many WHERE n > 100; DELETE FROM posts"_s, true));
    QCOMPARE(result.error, std::nullopt);
    // The first DELETE removes the rows 101 to 600, which is 500, and the second removes both
    // posts, giving 502.
    QCOMPARE(result.affectedRows, 502);
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM many"_s, false)).rows,
             (QList<QList<DbValue>> {{u"100"_s}}));
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM posts"_s, false)).rows,
             (QList<QList<DbValue>> {{u"0"_s}}));

    // The rows of the last statement that returns any; several read-only ones run unconfirmed.
    result = awaitResult(browser.runQuery(u"SELECT 1 AS a; SELECT 2 AS b -- end"_s, false));
    // The columns of the first SELECT are replaced by those of the second, and the comment at the
    // end does not count as a statement.
    QCOMPARE(result.columns, QStringList {u"b"_s});
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"2"_s}}));

    // A failing statement stops the rest, and says why.
    result = awaitResult(
        browser.runQuery(u"DELETE FROM many WHERE n = 1; INSERT INTO nowhere VALUES (1); "
                         "DELETE FROM many"_s,
                         true));
    // The statements before the failure keep their effect: the first DELETE takes the count from
    // 100 to 99, and the last one, which would empty the table, does not run.
    QCOMPARE(result.error, u"no such table: nowhere"_s);
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM many"_s, false)).rows,
             (QList<QList<DbValue>> {{u"99"_s}}));
}

// Starts a query that cannot finish by itself and ends it in two ways, by cancelQuery() and by
// disconnect(), which are told apart by their messages.
void TstDbBrowserSqlite::cancelEndsALongQuery()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    awaitTask(browser.openSQLite(f.makeSqlite(u"app.sqlite"_s, schema)));
    std::optional<DbQueryResult> result;
    // The captured references live in this lambda object and not in the coroutine, so run has to
    // stay in scope until the query has ended.
    auto run = [&]() -> QCoro::Task<void> {
        // The recursion has no upper bound, so only an interruption can end the statement.
        result = co_await browser.runQuery(
            u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) "
            "SELECT COUNT(*) FROM c"_s,
            false);
    };
    // The returned task is dropped on purpose. The coroutine goes on without it and stores its
    // outcome in result.
    run();
    QTRY_VERIFY(browser.isRunningQuery());
    // The main thread is free while it runs: the event loop turns.
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    // The loop has turned and the query is still unfinished, so it did not run on this thread.
    QVERIFY(!result);
    browser.cancelQuery();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    QCOMPARE(result->error, u"Query cancelled."_s);
    QVERIFY(!browser.isRunningQuery());
    // The connection goes on working.
    QCOMPARE(awaitResult(browser.runQuery(u"SELECT COUNT(*) FROM posts"_s, false)).rows,
             (QList<QList<DbValue>> {{u"2"_s}}));

    // Disconnecting stops a running statement too, so that the file is closed at once.
    result.reset();
    run();
    QTRY_VERIFY(browser.isRunningQuery());
    browser.disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    // SQLite's own wording appears here, because the statement was stopped by the disconnect and
    // not by the user's cancel.
    QCOMPARE(result->error, u"interrupted"_s);
}

void TstDbBrowserSqlite::secondFileReplacesTheFirst()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    const QString first = f.makeSqlite(u"first.sqlite"_s, schema);
    const QString second = f.makeSqlite(u"second.sqlite"_s, u"CREATE TABLE only_here (a);"_s);
    awaitTask(browser.openSQLite(first));
    // Set up after the first open, so it counts only the signals sent by the switch to the second
    // file.
    QSignalSpy changes(&browser, &DatabaseBrowser::tablesChanged);
    awaitTask(browser.openSQLite(second));
    // Emptied first, then the new file's list.
    QVERIFY(changes.size() >= 2);
    QCOMPARE(tableNames(browser.tables()), QStringList {u"only_here"_s});
    QCOMPARE(browser.sqliteDatabasePath(), second);
}

// Covers two kinds of overtaken work, an open of another file and a connect to a server. In both,
// the newest request decides what the browser shows, whatever order the others finish in.
void TstDbBrowserSqlite::lateResultsAreDropped()
{
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    const QString first = f.makeSqlite(u"first.sqlite"_s, schema);
    const QString second = f.makeSqlite(u"second.sqlite"_s, u"CREATE TABLE only_here (a);"_s);

    // Two opens in a row: only the later one publishes.
    QCoro::Task<void> overtaken = browser.openSQLite(first);
    // The first open has been started but not awaited, so it is still pending when this one makes
    // it outdated.
    awaitTask(browser.openSQLite(second));
    // Awaited last, so the checks below run after the older open has ended and had its chance to
    // overwrite the newer list.
    awaitTask(std::move(overtaken));
    QCOMPARE(tableNames(browser.tables()), QStringList {u"only_here"_s});
    QCOMPARE(browser.sqliteDatabasePath(), second);

    // A server that accepts but never answers keeps the connect waiting; opening a file
    // meanwhile ends it and makes its outcome vanish.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Taking each socket without answering keeps the client waiting for a greeting. The sockets
    // are children of the server and are deleted with it.
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, &silent,
            [&] { held << silent.nextPendingConnection(); });
    bool connectEnded = false;
    auto connecting = [&]() -> QCoro::Task<void> {
        co_await browser.connectMySQL(u"127.0.0.1"_s, silent.serverPort(), u"root"_s, QString(),
                                      u"laravel"_s);
        connectEnded = true;
    };
    connecting();
    // The engine switches as soon as the connect begins, before the server has said anything, so
    // the later open has to switch it back.
    QCOMPARE(browser.selectedEngine(), DatabaseEngineType::mysql);
    // Waits until the client has really reached the server, so that the open below interrupts a
    // connect in progress.
    QTRY_VERIFY(!held.isEmpty());
    awaitTask(browser.openSQLite(first));
    // The server stays silent throughout, so it is the open that ends the connect.
    QTRY_VERIFY(connectEnded);
    QCOMPARE(browser.selectedEngine(), DatabaseEngineType::sqlite);
    // The interrupted connect must not leave its own error on the file that is now open.
    QCOMPARE(browser.connectionError(), std::nullopt);
    QVERIFY(browser.isConnected());
    QCOMPARE(browser.sqliteDatabasePath(), first);
    // No handle of the abandoned server connection may stay behind beside the open file.
    QVERIFY(!browser.serverConnection());
}

QTEST_GUILESS_MAIN(TstDbBrowserSqlite)
#include "tst_dbbrowser_sqlite.moc"
