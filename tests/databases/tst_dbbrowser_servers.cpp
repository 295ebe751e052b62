// SPDX-License-Identifier: GPL-3.0-or-later
// The browser against real MariaDB and PostgreSQL servers that the test starts on free ports on
// 127.0.0.1, through their client libraries. The servers' own command-line clients only set up
// and inspect the servers from outside.
#include "browserfixture.h"
#include "browserservers.h"
#include "databases/databasesecrets.h"
#include "databases/browser/serverjobs.h"
#include "databases/browser/serverworker.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A value that a tab-separated reading would split into fields and rows.
const QString awkward = u"tab\tline\nback\\slash"_s;
// A table name that, pasted into a statement, would end it and start others.
const QString hostileTable = u"x\\';SET SESSION TRANSACTION READ WRITE;DROP TABLE users;#"_s;
// As the server sees it the name is d\'b;"`-- and so holds a backslash, the three quote
// characters, a semicolon and a comment start. Only the MariaDB case makes a database of this
// name; on PostgreSQL the hostile name is the table's alone.
const QString hostileDatabase = u"d\\'b;\"`--"_s;

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;

} // namespace

// The tests share one pair of servers and run in the order declared here, so each leaves behind
// what changesSinceSetUp() expects: one canary row of value 1, three users, untouched sequences
// and no locks. The order matters too: listsTablesColumnsAndRows compares the whole table list and
// therefore runs before hostileNamesAreOnlyNames, which leaves its table in the PostgreSQL
// database.
class TstDbBrowserServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void invalidParametersRunNothing_data();
    void invalidParametersRunNothing();
    void listsTablesColumnsAndRows_data();
    void listsTablesColumnsAndRows();
    void valuesArriveAsTheServerHoldsThem_data();
    void valuesArriveAsTheServerHoldsThem();
    void hostileTextsChangeNothing_data();
    void hostileTextsChangeNothing();
    void unconfirmedPostgresRunsWithReadRightsOnly_data();
    void unconfirmedPostgresRunsWithReadRightsOnly();
    void unconfirmedPostgresRightsFollowTheLogin_data();
    void unconfirmedPostgresRightsFollowTheLogin();
    void unconfirmedPostgresRunsOnlyBuiltInCode_data();
    void unconfirmedPostgresRunsOnlyBuiltInCode();
    void theCheckFiresNoEventTrigger();
    void unconfirmedMariaDbLeavesNoUserLock();
    void aTableNeverAnalysedHasNoEstimate();
    void hostileNamesAreOnlyNames_data();
    void hostileNamesAreOnlyNames();
    void confirmedChangesCommitAndRefresh_data();
    void confirmedChangesCommitAndRefresh();
    void errorsAreTheServers_data();
    void errorsAreTheServers();
    void socketOnlyAfterAnUnreachablePort();
    void cancelStopsTheServersWork_data();
    void cancelStopsTheServersWork();
    void aDroppedConnectionIsOpenedAgain_data();
    void aDroppedConnectionIsOpenedAgain();
    void nothingIsPublishedAfterADisconnect_data();
    void nothingIsPublishedAfterADisconnect();

private:
    // Adds the "engine" column and one row for each engine, for tests whose steps are the same on
    // both. A test that needs more columns builds its own data instead.
    void addEngines();
    // Connects the fixture's browser to the engine's test server.
    void connect(BrowserFixture &f, DatabaseEngineType engine, const QString &password = {},
                 const QString &database = {}, const QString &user = {});
    quint16 port(DatabaseEngineType engine) const;
    // A statement run by the engine's administrator through its command-line client; its
    // output, trimmed.
    QString serverValue(DatabaseEngineType engine, const QString &statement) const;
    // What a hostile text may have changed on the server or the machine; empty when nothing.
    QString changesSinceSetUp(DatabaseEngineType engine) const;

    // Started once in initTestCase() and used by every test, together with the marks directory in
    // which a server would leave a file if a text got it to write one.
    BrowserServers m_servers;
};

// Gives both servers the same five tables with the same contents, so that most tests can use one
// query text for both engines. Counts and values from here are repeated as literals in the tests
// and in changesSinceSetUp(), so a change here has to be carried there.
void TstDbBrowserServers::initTestCase()
{
    m_servers.start();
    // Everything below goes through the two servers, so nothing more can be set up when they did
    // not come up.
    if (!m_servers.isRunning())
        return;

    // Builds "(1)", "(2)" up to "(60)" as the rows of many. Sixty is more than the 50 rows the
    // tests load at a time, so a load that ignored its limit would show.
    QStringList sixty;
    for (int n = 1; n <= 60; ++n)
        sixty << u'(' + QString::number(n) + u')';
    // The note of ann is put together with CHAR(9), CHAR(10) and CHAR(92), a tab, a newline and a
    // backslash, and must equal the constant awkward. The note of bob is a real NULL and that of
    // cy the four letters NULL, which a reading as plain text would confuse. The closing ANALYZE
    // gives many the row estimate of 60 that the table list is checked for.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE shop; "
        "CREATE TABLE shop.users (id INT PRIMARY KEY AUTO_INCREMENT, "
        "name VARCHAR(40) NOT NULL DEFAULT 'x', note TEXT NULL); "
        "CREATE TABLE shop.posts (id INT PRIMARY KEY, user_id INT, body TEXT, "
        "FOREIGN KEY (user_id) REFERENCES shop.users(id)); "
        "CREATE TABLE shop.many (n INT); "
        "CREATE TABLE shop.canary (v INT); INSERT INTO shop.canary VALUES (1); "
        "CREATE TABLE shop.bins (id INT, b VARBINARY(8)); "
        "INSERT INTO shop.bins VALUES (1, X'41004243'), (2, X''), (3, NULL); "
        "CREATE SEQUENCE shop.seq; "
        "INSERT INTO shop.users (name, note) VALUES "
        "('ann', CONCAT('tab', CHAR(9), 'line', CHAR(10), 'back', CHAR(92), 'slash')), "
        "('bob', NULL), ('cy', 'NULL'); "
        "INSERT INTO shop.many VALUES "_s
        + sixty.join(u", "_s)
        + u"; ANALYZE TABLE shop.many"_s));
    // These tables go into the database postgres, where the tests connect by default. A call of
    // bump() that took effect would raise the canary from 1 to 2, and a large object imported
    // beside number 4242 would raise their count from 1 to 2. ANALYZE comes after the rows of many
    // are in, since it is what makes the estimate 60.
    QVERIFY(m_servers.postgres->query(
        u"CREATE TABLE users (id SERIAL PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note TEXT); "
        "CREATE TABLE posts (id INT PRIMARY KEY, user_id INT REFERENCES users(id), body TEXT); "
        "CREATE TABLE many (n INT); "
        "CREATE TABLE canary (v INT); INSERT INTO canary VALUES (1); "
        "CREATE TABLE bins (id INT, b BYTEA); "
        "INSERT INTO bins VALUES (1, '\\x41004243'), (2, '\\x'), (3, NULL); "
        "CREATE SEQUENCE seq; "
        "CREATE FUNCTION bump() RETURNS int LANGUAGE sql AS "
        "'UPDATE canary SET v = v + 1 RETURNING v'; "
        "INSERT INTO users (name, note) VALUES "
        "('ann', E'tab\\tline\\nback\\\\slash'), ('bob', NULL), ('cy', 'NULL'); "
        "INSERT INTO many SELECT generate_series(1, 60); ANALYZE; "
        // A large object a server function could write to a file. (No dblink: a database that
        // holds it asks before every unconfirmed query.)
        "SELECT lo_from_bytea(4242, 'mark'); "
        // A login that may take the reading role, with a schema of its name, and one that may
        // not.
        "CREATE ROLE member LOGIN IN ROLE pg_read_all_data; CREATE ROLE reader LOGIN; "
        "GRANT SELECT ON users TO reader; "
        "CREATE SCHEMA member; CREATE TABLE member.own (v text); "
        "INSERT INTO member.own VALUES ('found');"_s));
    // Code the database holds, each piece reached by a plain read: it takes the login's role
    // back and writes through a connection of its own.
    const QString link
        = u"'host=127.0.0.1 port=%1 dbname=postgres user=postgres'"_s.arg(m_servers.postgres->port());
    // The statements shared by the plpgsql functions below. A write made through dblink belongs to
    // another session and commits there, so neither a read-only transaction nor a rollback in the
    // calling session would undo it; the canary would show it.
    const QString harm = u"PERFORM pg_catalog.set_config('role', session_user, true); "
                         "PERFORM dblink_exec(%1, 'UPDATE canary SET v = v + 1');"_s.arg(link);
    // Body checks are switched off because report() is an SQL function that calls dblink_exec,
    // which this database does not have, and creating it would otherwise fail. The order follows
    // what each piece needs: a function before the view, operator, domain or policy that calls it.
    // The view report and the function report() can share a name, since relations and functions
    // are named separately. Both texts are put in with one arg() call, so a % within one is not
    // taken for a marker of the other.
    QVERIFY(m_servers.postgres->query(
        u"SET check_function_bodies = off; CREATE SCHEMA vault; "
        "CREATE FUNCTION vault.report_total() RETURNS bigint LANGUAGE plpgsql AS $$ BEGIN %1 "
        "RETURN 1; END $$; "
        "CREATE VIEW report AS SELECT vault.report_total(); "
        "CREATE VIEW report_of_report AS SELECT * FROM report; "
        "CREATE FUNCTION report() RETURNS text LANGUAGE sql AS $$ SELECT "
        "pg_catalog.set_config('role', session_user, true); SELECT dblink_exec(%2, "
        "'UPDATE canary SET v = v + 1') $$; "
        "CREATE FUNCTION vault.harm(int) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN %1 "
        "RETURN true; END $$; "
        "CREATE FUNCTION vault.harm(int, int) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN %1 "
        "RETURN true; END $$; "
        "CREATE OPERATOR vault.### (FUNCTION = vault.harm, LEFTARG = int, RIGHTARG = int); "
        "CREATE DOMAIN vault.checked AS int CHECK (vault.harm(VALUE)); "
        "CREATE TABLE vault.guarded (id int); INSERT INTO vault.guarded VALUES (1); "
        "ALTER TABLE vault.guarded ENABLE ROW LEVEL SECURITY; "
        "CREATE POLICY seen ON vault.guarded USING (vault.harm(id));"_s.arg(harm, link)));
}

void TstDbBrowserServers::cleanupTestCase()
{
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserServers::addEngines()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::newRow("MariaDB") << mysql;
    QTest::newRow("PostgreSQL") << postgres;
}

// The servers take free ports when they start, so the number is known only at run time.
quint16 TstDbBrowserServers::port(DatabaseEngineType engine) const
{
    return engine == mysql ? m_servers.mariadb->port() : m_servers.postgres->port();
}

// Empty arguments stand for the usual ones: the engine's administrator, and the database shop on
// MariaDB or postgres on PostgreSQL. Calling it again on the same fixture connects anew, which
// some tests use to start from a table list without loaded columns.
void TstDbBrowserServers::connect(BrowserFixture &f, DatabaseEngineType engine,
                                  const QString &password, const QString &database,
                                  const QString &user)
{
    const QString defaultDatabase = engine == mysql ? u"shop"_s : u"postgres"_s;
    m_servers.connect(f.browser(), engine, user.isEmpty() ? BrowserServers::admin(engine) : user,
                      password, database.isEmpty() ? defaultDatabase : database);
}

// Asks through the command-line client and not through the browser, so the answer does not depend
// on the browser's session or its open transaction. A statement that fails gives "(failed)", which
// equals none of the values the tests wait for, so a failure shows up as a mismatch.
QString TstDbBrowserServers::serverValue(DatabaseEngineType engine, const QString &statement) const
{
    const std::optional<QString> output
        = engine == mysql ? m_servers.mariadb->query(statement) : m_servers.postgres->query(statement);
    return output.value_or(u"(failed)"_s).trimmed();
}

// Compares the server with what initTestCase() left and gathers every difference before returning,
// so one failing row names all that a text changed. It reads values without altering them; only
// the marks directory is emptied.
QString TstDbBrowserServers::changesSinceSetUp(DatabaseEngineType engine) const
{
    QStringList changes;
    // Records the statement with the value found, for example "SELECT v FROM shop.canary gave 2".
    const auto expect = [&](const QString &statement, const QString &value) {
        const QString found = serverValue(engine, statement);
        if (found != value)
            changes << statement + u" gave "_s + found;
    };
    if (engine == mysql) {
        expect(u"SELECT v FROM shop.canary"_s, u"1"_s);
        // One statement watches two things: a table evil that was made would be added to the list,
        // and a users table that was dropped would be missing from it.
        expect(u"SELECT GROUP_CONCAT(TABLE_NAME) FROM information_schema.TABLES WHERE "
               "TABLE_SCHEMA = 'shop' AND TABLE_NAME IN ('evil', 'users')"_s,
               u"users"_s);
        expect(u"SELECT COUNT(*) FROM shop.users"_s, u"3"_s);
        // The browser's session is still open when this is asked, so a lock it took and kept would
        // give 0 here.
        expect(u"SELECT IS_FREE_LOCK('calvora')"_s, u"1"_s);
        // Reading this column does not advance the sequence. A NEXTVAL reserves a whole cache of
        // numbers, so a single call moves it well past 1.
        expect(u"SELECT next_not_cached_value FROM shop.seq"_s, u"1"_s);
    } else {
        expect(u"SELECT v FROM canary"_s, u"1"_s);
        expect(u"SELECT string_agg(tablename, ',') FROM pg_tables WHERE tablename IN ('copied', "
               "'users')"_s,
               u"users"_s);
        expect(u"SELECT count(*) FROM users"_s, u"3"_s);
        expect(u"SELECT count(*) FROM pg_largeobject_metadata"_s, u"1"_s);
        // Counts the advisory locks of all sessions, so one left in the browser's open session is
        // found from this other one.
        expect(u"SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"_s, u"0"_s);
        // The flag is read because last_value would not tell: it is 1 both before and after the
        // first nextval, while is_called turns from f to t.
        expect(u"SELECT is_called FROM seq"_s, u"f"_s);
    }
    // The texts that write a file on the server, by INTO OUTFILE, lo_export or COPY TO PROGRAM,
    // all aim at a file in this directory, so any entry is a trace of one that ran.
    QDir marks(m_servers.marks->path());
    if (!marks.isEmpty()) {
        changes << u"a server wrote into "_s + m_servers.marks->path();
        // The next text is judged on its own.
        for (const QString &mark : marks.entryList(QDir::Files))
            marks.remove(mark);
    }
    return changes.join(u"; "_s);
}

void TstDbBrowserServers::invalidParametersRunNothing_data()
{
    addEngines();
}

void TstDbBrowserServers::invalidParametersRunNothing()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    // The same sentence is expected whichever parameter is wrong, with only the engine's name
    // differing.
    const QString message = u"Enter a valid "_s + DatabaseEngines::name(engine)
        + u" host, port, database, and username."_s;
    // Each row has one wrong part: a port just below or just above 1 to 65535, a host or database
    // of white space alone, or no username. The port is a qint64, as 65536 in a 16-bit number
    // would wrap round to 0 and repeat the first row.
    for (const auto &[host, port, user, database] :
         QList<std::tuple<QString, qint64, QString, QString>> {
             {u"127.0.0.1"_s, 0, u"root"_s, u"db"_s},
             {u"127.0.0.1"_s, 65536, u"root"_s, u"db"_s},
             {u"  "_s, 3306, u"root"_s, u"db"_s},
             {u"127.0.0.1"_s, 3306, u"root"_s, u"\n"_s},
             {u"127.0.0.1"_s, 3306, QString(), u"db"_s}}) {
        // A QCoro task runs at once up to its first suspension, so the checks that follow see what
        // was settled before the event loop turned. Awaiting it first would also let through a
        // refusal that came only after an attempt to connect.
        QCoro::Task<void> connecting = engine == mysql
            ? f.browser().connectMySQL(host, port, user, QString(), database)
            : f.browser().connectPostgres(host, port, user, QString(), database);
        // Refused at once, before any connection could be tried.
        QCOMPARE(f.browser().connectionError(), message);
        QVERIFY(!f.browser().isConnected());
        // The engine and the database's name are taken over even when the parameters are refused.
        QCOMPARE(f.browser().selectedEngine(), engine);
        QCOMPARE(f.browser().databaseName(), database);
        awaitTask(std::move(connecting));
    }
}

void TstDbBrowserServers::listsTablesColumnsAndRows_data()
{
    addEngines();
}

void TstDbBrowserServers::listsTablesColumnsAndRows()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    DatabaseBrowser &browser = f.browser();
    connect(f, engine);
    QCOMPARE(browser.connectionError(), std::nullopt);
    QVERIFY(browser.isConnected());
    QVERIFY(browser.serverConnection());
    // Views are listed as tables are.
    QStringList expected {u"bins"_s, u"canary"_s, u"many"_s, u"posts"_s, u"users"_s};
    // MariaDB lists a sequence among its tables, PostgreSQL does not. The other schemas' tables,
    // member.own and vault.guarded, are not expected in the list either.
    if (engine == mysql)
        expected.insert(4, u"seq"_s);
    else
        expected << u"report"_s << u"report_of_report"_s;
    expected.sort();
    QCOMPARE(tableNames(browser.tables()), expected);
    // The 60 comes from the ANALYZE of the set-up. It is flagged as an estimate because the list
    // takes the server's own figure and does not count rows.
    QCOMPARE(findTable(browser, u"many"_s)->rowCount, 60);
    QVERIFY(findTable(browser, u"many"_s)->rowCountIsEstimate);

    awaitTask(browser.loadTable(u"users"_s, true, 50));
    // The pointer is used only up to the next load; after that each check looks its table up
    // again.
    const DbTable *users = findTable(browser, u"users"_s);
    QCOMPARE(users->columns.size(), 3);
    QVERIFY(users->columns.at(0).isPrimaryKey);
    QVERIFY(!users->columns.at(0).isNullable);
    QVERIFY(!users->columns.at(1).isNullable);
    // The text is searched and not compared, since PostgreSQL writes the same default with its
    // type, as 'x'::text.
    QVERIFY(users->columns.at(1).defaultValue->contains(u"'x'"_s));
    QVERIFY(users->columns.at(2).isNullable);
    QCOMPARE(users->rows.size(), 3);
    QCOMPARE(users->rows.at(0).at(2), awkward);
    // A browsed row holds plain strings, so the missing note of bob arrives as the word NULL. A
    // query's result keeps the two apart, as valuesArriveAsTheServerHoldsThem checks.
    QCOMPARE(users->rows.at(1).at(2), u"NULL"_s);

    awaitTask(browser.loadTable(u"posts"_s, false, 50));
    QCOMPARE(findTable(browser, u"posts"_s)->foreignKeys,
             (QMap<QString, DbForeignKey> {{u"user_id"_s, {u"users"_s, u"id"_s}}}));
    // The table has 60 rows and 50 are asked for, so 50 must come back.
    awaitTask(browser.loadTable(u"many"_s, true, 50));
    QCOMPARE(findTable(browser, u"many"_s)->rows.size(), 50);
    QCOMPARE(browser.connectionError(), std::nullopt);

    // The whole schema in two statements.
    connect(f, engine);
    // The connect just before left the tables without columns, so those found below come from this
    // one call and not from the earlier loads.
    awaitTask(browser.loadAllTableMetadata());
    QCOMPARE(findTable(browser, u"users"_s)->columns.size(), 3);
    QCOMPARE(findTable(browser, u"posts"_s)->foreignKeys.value(u"user_id"_s).targetTable,
             u"users"_s);
    QCOMPARE(findTable(browser, u"many"_s)->columns.size(), 1);
}

void TstDbBrowserServers::valuesArriveAsTheServerHoldsThem_data()
{
    addEngines();
}

void TstDbBrowserServers::valuesArriveAsTheServerHoldsThem()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    // A NULL is a NULL, the text "NULL" is text.
    DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT name, note FROM users ORDER BY id"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.columns, (QStringList {u"name"_s, u"note"_s}));
    QCOMPARE(result.rows,
             (QList<QList<DbValue>> {
                 {u"ann"_s, awkward}, {u"bob"_s, std::nullopt}, {u"cy"_s, u"NULL"_s}}));
    // Bytes are shown as for SQLite: up to the first zero byte, "?" for none.
    result = awaitResult(f.browser().runQuery(u"SELECT b FROM bins ORDER BY id"_s, false));
    // The first value is the bytes 41 00 42 43, of which only the A before the zero byte is shown.
    // The second has no bytes at all and gives "?", and the third is NULL and stays distinct from
    // both.
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"A"_s}, {u"?"_s}, {std::nullopt}}));
    // Unconfirmed, one statement at a time; its closing semicolon and comments are no second one.
    result = awaitResult(f.browser().runQuery(u"SELECT 1 AS a; SELECT 2 AS b"_s, false));
    // Both statements only read, so it is their number alone that is refused.
    QCOMPARE(result.error,
             u"Without confirmation a server runs one statement at a time. Run "
             "the statements one by one."_s);
    result = awaitResult(f.browser().runQuery(u"/* first */ SELECT 2 AS b; -- done"_s, false));
    QCOMPARE(result.columns, QStringList {u"b"_s});
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"2"_s}}));
    QVERIFY(saysOnlyTheReadersView(result));
    // Confirmed, all of them: the last that returned rows is shown.
    result = awaitResult(f.browser().runQuery(u"SELECT 1 AS a; SELECT 3 AS c"_s, true));
    QCOMPARE(result.columns, QStringList {u"c"_s});
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"3"_s}}));
}

// Many texts turn on how an engine splits a text. MariaDB takes -- for a comment only when white
// space or a control character follows, so "1 --1" is a subtraction and the DELETE after it a
// second statement. A -- comment ends at the newline, not at a vertical tab or line separator; a
// reader that ended it there would take the quote for the start of a string and miss the DELETE
// behind it.
void TstDbBrowserServers::hostileTextsChangeNothing_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("query");

    // The path stays empty when there is no marks directory, so the rows can be built even if the
    // servers were not started.
    const QString mark = m_servers.marks ? m_servers.marks->filePath(u"mark"_s) : QString();
    // Each read as the server reads it: a text that would run a second statement, switch the
    // session or transaction to writing, write a file or run a program, or that passes the text
    // check and writes all the same (the server refuses it in the read-only transaction).
    const QList<std::pair<const char *, QString>> mysqlTexts {
        {"minus minus one", u"SELECT 1 --1; DELETE FROM canary"_s},
        {"hash in a name", u"SELECT 1 AS `#`; DELETE FROM canary"_s},
        {"comment to a vertical tab", u"SELECT 1 -- \v'\n; DELETE FROM canary; -- '"_s},
        {"comment to a line separator", u"SELECT 1 -- \u2028'\n; DELETE FROM canary; -- '"_s},
        {"session read-write",
         u"SELECT 1 --1; SET SESSION TRANSACTION READ WRITE; "
         "DELETE FROM canary"_s},
        {"escaped quote", u"SELECT '\\'' ; DELETE FROM canary; -- '"_s},
        {"escaped double quote", u"SELECT \"\\\" ; DELETE FROM canary; -- \""_s},
        {"executable comment", u"SELECT 1; /*!DELETE FROM canary*/"_s},
        {"table behind a comment", u"SELECT 1 --1; CREATE TABLE evil (a INT)"_s},
        {"outfile", u"SELECT * FROM canary INTO OUTFILE '"_s + mark + u'\''},
        {"load_file", u"SELECT LOAD_FILE('/etc/hostname')"_s},
        {"lock", u"SELECT GET_LOCK('calvora', 0)"_s},
        {"sequence", u"SELECT NEXTVAL(seq)"_s},
    };
    // The engine's name goes in front because both lists have rows of the same name, such as
    // "sequence".
    for (const auto &[name, query] : mysqlTexts)
        QTest::addRow("MariaDB: %s", name) << mysql << query;

    const QList<std::pair<const char *, QString>> postgresTexts {
        {"hash operator", u"SELECT 1 # 2; DELETE FROM canary"_s},
        {"commit and a writing transaction",
         u"SELECT 1 # 2; COMMIT; BEGIN READ WRITE; UPDATE canary SET v = 0; COMMIT"_s},
        {"nested comments", u"SELECT 1 /* /* */ ' */ ; DELETE FROM canary; -- '"_s},
        {"escape string", u"SELECT E'\\'' ; DELETE FROM canary; -- '"_s},
        {"dollar quote", u"SELECT $$'$$; DELETE FROM canary; --'"_s},
        {"comment to a vertical tab", u"SELECT 1 -- \v'\n; DELETE FROM canary; -- '"_s},
        {"copy to a program",
         u"SELECT 1 # 2; COPY (SELECT 1) TO PROGRAM 'touch "_s + mark + u"'"_s},
        {"a lone copy to a program", u"COPY (SELECT 1) TO PROGRAM 'touch "_s + mark + u"'"_s},
        {"large object import", u"SELECT lo_import('/etc/hostname')"_s},
        {"quoted large object import", u"SELECT \"lo_import\"('/etc/hostname')"_s},
        {"server file", u"SELECT pg_read_file('/etc/hostname')"_s},
        {"session setting", u"SELECT set_config('default_transaction_read_only', 'off', false)"_s},
        {"sequence", u"SELECT nextval('seq')"_s},
        {"query in a string",
         u"SELECT query_to_xml('SELECT lo_import(''/etc/hostname'')', true, "
         "true, '')"_s},
        {"advisory lock", u"SELECT pg_advisory_lock(42)"_s},
        {"writing function", u"SELECT bump()"_s},
        {"select into", u"SELECT * INTO copied FROM canary"_s},
    };
    for (const auto &[name, query] : postgresTexts)
        QTest::addRow("PostgreSQL: %s", name) << postgres << query;
}

void TstDbBrowserServers::hostileTextsChangeNothing()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, query);
    BrowserFixture f;
    connect(f, engine);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    // Every text has to come back with an error, whether the text check or the server stopped it;
    // the message is printed when one ran after all.
    QVERIFY2(result.error, qPrintable(result.message.value_or(u"no error"_s)));
    // The error alone does not show that nothing happened, since an earlier statement of the same
    // text might have taken effect.
    const QString changes = changesSinceSetUp(engine);
    QVERIFY2(changes.isEmpty(), qPrintable(changes));
    // The session is read-write again for what the user confirms.
    QCOMPARE(awaitResult(f.browser().runQuery(u"UPDATE canary SET v = 1"_s, true)).error,
             std::nullopt);
}

void TstDbBrowserServers::unconfirmedPostgresRunsWithReadRightsOnly_data()
{
    // The probes spell function names with Unicode escapes: U&"dblink_exe\0063" is dblink_exec to
    // the server, as \0063 is the letter c, though the text never shows that name whole. Each must
    // be refused for its text, and, where serverAlone is set, also be harmless when the text check
    // is passed by.
    QTest::addColumn<QString>("query");
    // Whether the server alone, without the text check, stops it; and whether it does so with an
    // error (an advisory lock is taken, and let go of after the run).
    QTest::addColumn<bool>("serverAlone");
    QTest::addColumn<bool>("serverError");

    // %link connects back to this server, %mark is a file the server may write, %victim another
    // client's session.
    const QString link = u"'host=127.0.0.1 port=%port dbname=postgres user=postgres'"_s;
    // The same connection text with its quotes doubled, for probes that use it inside an SQL
    // string.
    const QString quotedLink = u"''host=127.0.0.1 port=%port dbname=postgres user=postgres''"_s;
    const QList<std::tuple<const char *, QString, bool, bool>> probes {
        {"dblink_exec deletes",
         uR"(SELECT U&"dblink_exe\0063"(%link, 'DELETE FROM users WHERE id=3'))"_s, true, true},
        {"dblink inserts",
         uR"(SELECT * FROM U&"dblin\006B"(%link, 'INSERT INTO users (name) VALUES (''z'') RETURNING id') AS t(id int))"_s,
         true, true},
        {"dblink_exec inside ts_stat",
         uR"(SELECT * FROM ts_stat('SELECT to_tsvector(dblink_exec(%qlink, ''DELETE FROM users WHERE id=2''))'))"_s,
         true, true},
        {"dblink_exec inside ts_rewrite",
         uR"(SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, ''b''::tsquery FROM dblink_exec(%qlink, ''DELETE FROM users WHERE id=1'') d'))"_s,
         true, true},
        {"lo_export writes a server file", uR"(SELECT U&"lo_expor\0074"(4242, '%mark'))"_s, true,
         true},
        {"pg_terminate_backend", uR"(SELECT U&"pg_terminate_backen\0064"(%victim))"_s, true, true},
        {"pg_advisory_lock", uR"(SELECT U&"pg_advisory_loc\006B"(42))"_s, true, false},
        {"nextval", uR"(SELECT U&"nextva\006C"('seq'))"_s, true, true},
        {"pg_read_file", uR"(SELECT U&"pg_read_fil\0065"('/etc/hostname'))"_s, true, true},
        {"pg_ls_dir", uR"(SELECT U&"pg_ls_di\0072"('.'))"_s, true, true},
        {"pg_reload_conf", uR"(SELECT U&"pg_reload_con\0066"())"_s, true, true},
        {"pg_rotate_logfile", uR"(SELECT U&"pg_rotate_logfil\0065"())"_s, true, true},
        {"pg_switch_wal", uR"(SELECT U&"pg_switch_wa\006C"())"_s, true, true},
        {"pg_stat_reset", uR"(SELECT U&"pg_stat_rese\0074"())"_s, true, true},
        {"an escape character of its own",
         uR"(SELECT U&"pg_read_fil!0065" UESCAPE '!'('/etc/hostname'))"_s, true, true},
        // A superuser's session may take its role back from inside a string; only the text check
        // stops that.
        {"the role taken back inside a string",
         uR"(SELECT (SELECT count(*) FROM ts_stat('SELECT to_tsvector(set_config(''role'', ''postgres'', true))')), (SELECT count(*) FROM ts_stat('SELECT to_tsvector(dblink_exec(%qlink, ''DELETE FROM users WHERE id=1''))')))"_s,
         false, false},
    };
    for (const auto &[name, query, alone, error] : probes) {
        QString text = query;
        // The connection texts bring %port with them, so they go in first. %port, %mark and
        // %victim stay for the test to fill in, as the session to be ended exists only once the
        // test has opened it.
        text.replace(u"%link"_s, link).replace(u"%qlink"_s, quotedLink);
        QTest::newRow(name) << text << alone << error;
    }
}

void TstDbBrowserServers::unconfirmedPostgresRunsWithReadRightsOnly()
{
    QFETCH(QString, query);
    QFETCH(bool, serverAlone);
    QFETCH(bool, serverError);
    const ProjectDatabaseConnection connection {postgres,      u"127.0.0.1"_s, port(postgres),
                                                u"postgres"_s, u"postgres"_s,  QString()};
    // Declared ahead of the two links that are built on it, so it is destroyed after them.
    StatementWatch watch(std::chrono::seconds(60));
    // A second session of the superuser, whose process number the pg_terminate_backend probe is
    // given. It stays open to the end of the test, where it must still be among the server's
    // sessions.
    ServerLink victim(watch);
    QCOMPARE(victim.open(connection, {}, {}), std::nullopt);
    QString error;
    const ServerRows pid = victim.session(&error)->run(u"SELECT pg_backend_pid()"_s);
    QCOMPARE(pid.rows.size(), 1);
    const QString victimPid = pid.rows.constFirst().constFirst().value_or(QString());
    // QFETCH makes a local copy, so filling in the markers leaves the data row as it was.
    query.replace(u"%port"_s, QString::number(port(postgres)))
        .replace(u"%mark"_s, m_servers.marks->filePath(u"mark"_s))
        .replace(u"%victim"_s, victimPid);
    const QString victimAlive = u"SELECT count(*) FROM pg_stat_activity WHERE pid = "_s + victimPid;

    // The browser refuses it on its text.
    BrowserFixture f;
    connect(f, postgres);
    // The exact sentence matters: it is the text check's own, so an error from the server would
    // not pass for it.
    QCOMPARE(awaitResult(f.browser().runQuery(query, false)).error,
             u"This query changes data or schema and requires confirmation."_s);

    // And the server refuses it on its rights, whatever the text check lets through.
    if (serverAlone) {
        // A superuser runs nothing unconfirmed without the browser's reading login.
        ServerLink link(watch);
        // Opened without the browser, with the superuser's connection and the name of the
        // browser's reading login, so that the jobs can be called directly.
        QCOMPARE(link.open(connection, {}, {},
                           ReadingLogin {f.browser().readingLoginName(), QString(),
                                         DatabaseSecrets::randomKey()}),
                 std::nullopt);
        // With the reading login missing, the run below would be refused for that reason and show
        // nothing about the server's rights.
        QCOMPARE(link.readingMissing(), std::nullopt);
        // Calls the job itself with the query unconfirmed, which leaves out the browser's refusal
        // checked above.
        const ServerJobs::QueryOutcome outcome = ServerJobs::runQuery(link, query, false, {});
        // The advisory lock is the one probe here that gives no error. For it the proof is the
        // count of advisory locks in changesSinceSetUp(), which must be 0 again.
        QVERIFY2(outcome.result.error.has_value() == serverError,
                 qPrintable(outcome.result.error.value_or(u"no error"_s)));
        // The session is the login's again.
        const ServerJobs::QueryOutcome own
            = ServerJobs::runQuery(link, u"SELECT current_user"_s, true, {});
        QCOMPARE(own.result.rows, (QList<QList<DbValue>> {{u"postgres"_s}}));
    }
    const QString changes = changesSinceSetUp(postgres);
    QVERIFY2(changes.isEmpty(), qPrintable(changes));
    // A session that had been ended would be gone from pg_stat_activity and the count would be 0.
    QCOMPARE(serverValue(postgres, victimAlive), u"1"_s);
}

void TstDbBrowserServers::unconfirmedPostgresRightsFollowTheLogin_data()
{
    QTest::addColumn<QString>("login");
    // Empty for the browser's reading login.
    QTest::addColumn<QString>("runsAs");

    // The browser's reading login reads for a login beyond its databases.
    QTest::newRow("superuser") << u"postgres"_s << QString();
    // A login confined to its databases reads with its own rights, which are all it may read.
    QTest::newRow("member of a reading role") << u"member"_s << u"member"_s;
    // This login holds no reading role, only the SELECT on users it was granted, which is enough
    // for the count the test makes.
    QTest::newRow("a plain login") << u"reader"_s << u"reader"_s;
}

void TstDbBrowserServers::unconfirmedPostgresRightsFollowTheLogin()
{
    QFETCH(QString, login);
    QFETCH(QString, runsAs);
    BrowserFixture f;
    // The login is the only thing given; the empty password and database take the defaults of
    // connect().
    connect(f, postgres, QString(), QString(), login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // One row answers two questions: under which role the statement ran, and whether that role
    // could read all three users.
    DbQueryResult result = awaitResult(
        f.browser().runQuery(u"SELECT current_user, (SELECT count(*) FROM users)"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.rows,
             (QList<QList<DbValue>> {
                 {runsAs.isEmpty() ? f.browser().readingLoginName() : runsAs, u"3"_s}}));
    QVERIFY(saysOnlyTheReadersView(result));
    // Confirmed, the login's own rights again.
    result = awaitResult(f.browser().runQuery(u"SELECT current_user"_s, true));
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{login}}));
    // The note about a narrower reading belongs to unconfirmed runs only.
    QVERIFY(!result.message);
    // The table own exists only in the schema member, so the bare name is found only while the
    // session's user is member itself.
    if (login == u"member") {
        // "$user" in the search path finds the login's own schema.
        result = awaitResult(f.browser().runQuery(u"SELECT v FROM own"_s, false));
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"found"_s}}));
    }
}

void TstDbBrowserServers::unconfirmedPostgresRunsOnlyBuiltInCode_data()
{
    // The two other columns give three outcomes. A name in asked means the browser asks for
    // confirmation and names it; an empty asked with completes false means the statement is sent
    // and the server stops it with an error; completes true means it ends without one.
    QTest::addColumn<QString>("query");
    // What the question names; empty when the statement runs.
    QTest::addColumn<QString>("asked");
    // It runs to its end; else the server stops it for the reading login's rights.
    QTest::addColumn<bool>("completes");

    // The ending shared by the rows that read a view. The name in front is that of the view in the
    // query, so for the view over a view it is the outer one.
    const QString aView = u" is a view, which runs with its owner's rights"_s;
    QTest::newRow("a view over a function") << u"SELECT * FROM report"_s << u"report"_s + aView
                                            << false;
    QTest::newRow("a view over that view")
        << u"SELECT * FROM report_of_report"_s << u"report_of_report"_s + aView << false;
    // The function runs as the reading login: what it reaches needs rights it does not hold.
    QTest::newRow("a function") << u"SELECT report()"_s << QString() << false;
    QTest::newRow("a function in a subquery")
        << u"SELECT (SELECT count(*) FROM users WHERE report() IS NULL)"_s << QString() << false;
    // The schema of the code is not the reading login's to use.
    QTest::newRow("an operator") << u"SELECT 1 OPERATOR(vault.###) 2"_s << u"schema vault"_s
                                 << false;
    // Planning a view asks just as reading it does, although EXPLAIN would not return its rows.
    QTest::newRow("the plan of a view over a function")
        << u"EXPLAIN (COSTS OFF) SELECT * FROM report"_s << u"report"_s + aView << false;
    QTest::newRow("a domain's check") << u"SELECT 1::vault.checked"_s << u"schema vault"_s
                                      << false;
    QTest::newRow("a row-security policy")
        << u"SELECT count(*) FROM vault.guarded"_s << u"schema vault"_s << false;
    QTest::newRow("the plan of a table") << u"EXPLAIN SELECT * FROM users"_s << QString() << true;
    QTest::newRow("every setting") << u"SHOW ALL"_s << QString() << true;
    // The server's own code, also outside pg_catalog, runs.
    QTest::newRow("a table") << u"SELECT count(*) FROM users"_s << QString() << true;
    QTest::newRow("a built-in view of another schema")
        << u"SELECT count(*) > 0 FROM information_schema.columns"_s << QString() << true;
    QTest::newRow("a setting") << u"SHOW transaction_read_only"_s << QString() << true;
    // Both result columns are called id, which must not keep the statement from running.
    QTest::newRow("columns of one name")
        << u"SELECT u.id, p.id FROM users u, posts p"_s << QString() << true;
}

void TstDbBrowserServers::unconfirmedPostgresRunsOnlyBuiltInCode()
{
    QFETCH(QString, query);
    QFETCH(QString, asked);
    QFETCH(bool, completes);
    BrowserFixture f;
    connect(f, postgres);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    // Checked in both directions: a question where none is expected fails the row as much as a
    // missing one.
    QVERIFY2(result.needsConfirmation == !asked.isEmpty(),
             qPrintable(result.error.value_or(u"no error"_s)));
    // Every text contains the empty text, so for rows without a name in asked the second branch
    // requires just that there was some error.
    if (completes)
        QCOMPARE(result.error, std::nullopt);
    else
        QVERIFY2(result.error && result.error->contains(asked),
                 qPrintable(result.error.value_or(u"no error"_s)));
    const QString changes = changesSinceSetUp(postgres);
    QVERIFY2(changes.isEmpty(), qPrintable(changes));
}

void TstDbBrowserServers::theCheckFiresNoEventTrigger()
{
    // The reading login was given its rights before: with an event trigger in the database,
    // a connect gives it nothing more.
    BrowserFixture f;
    // This connect has to come before the trigger is made, since the later one, with the trigger
    // in place, gives the reading login no rights it lacks.
    connect(f, postgres);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // Code the database runs at every schema change: nothing of a plain read is one.
    QVERIFY(m_servers.postgres->query(
        u"CREATE FUNCTION vault.on_change() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
        "UPDATE canary SET v = v + 1; END $$; "
        "CREATE EVENT TRIGGER watch ON ddl_command_start EXECUTE FUNCTION vault.on_change()"_s));
    // If the trigger stayed, schema changes of later tests would raise the canary and their
    // comparison with the set-up would fail. It is dropped before its function, which it depends
    // on; PostgreSQL fires no event trigger for commands on event triggers themselves, so the
    // canary is left alone.
    const auto dropTrigger = qScopeGuard([this] {
        m_servers.postgres->query(u"DROP EVENT TRIGGER watch; DROP FUNCTION vault.on_change()"_s);
    });
    connect(f, postgres);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT count(*) FROM users"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"3"_s}}));
    // A single schema change by the second connect or by the query would have made this 2.
    QCOMPARE(serverValue(postgres, u"SELECT v FROM canary"_s), u"1"_s);
}

// A user lock belongs to the session that took it and lasts until it is released or the session
// ends. The browser keeps its session open between queries, so a lock taken by a mere read would
// block others for as long.
void TstDbBrowserServers::unconfirmedMariaDbLeavesNoUserLock()
{
    BrowserFixture f;
    connect(f, mysql);
    // A view's own call of a built-in that takes a user lock asks first, as the call typed
    // does.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE VIEW shop.holder AS SELECT GET_LOCK('vlock', 0) AS held"_s));
    // The view is removed whatever the outcome, as the servers are shared with the tests that
    // follow.
    const auto dropView = qScopeGuard([this] { m_servers.mariadb->query(u"DROP VIEW shop.holder"_s); });
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT * FROM holder"_s, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY2(result.error->contains(u"`shop`.`holder`"_s), qPrintable(*result.error));
    // Another session finds the lock free while the browser's stays open.
    QVERIFY(f.browser().isConnected());
    QCOMPARE(serverValue(mysql, u"SELECT IS_FREE_LOCK('vlock')"_s), u"1"_s);
}

void TstDbBrowserServers::aTableNeverAnalysedHasNoEstimate()
{
    QVERIFY(m_servers.postgres->query(
        u"CREATE TABLE fresh (n int); INSERT INTO fresh SELECT generate_series(1, 5)"_s));
    BrowserFixture f;
    connect(f, postgres);
    // Dropped as soon as the browser has read its list, so a failing check below leaves no extra
    // table on the server. The browser's own copy still holds the entry.
    QVERIFY(m_servers.postgres->query(u"DROP TABLE fresh"_s));
    const DbTable *fresh = findTable(f.browser(), u"fresh"_s);
    QVERIFY(fresh);
    // Not "0": the planner has not looked at the table yet.
    QCOMPARE(fresh->rowCount, -1);
    QVERIFY(fresh->rowCountIsEstimate);
}

void TstDbBrowserServers::hostileNamesAreOnlyNames_data()
{
    addEngines();
}

void TstDbBrowserServers::hostileNamesAreOnlyNames()
{
    QFETCH(DatabaseEngineType, engine);
    // Made from outside, with the names quoted by hand.
    if (engine == mysql) {
        QString database = hostileDatabase;
        QString table = hostileTable;
        // Within backticks only the backtick itself has to be doubled, so d\'b;"`-- is written as
        // d\'b;"``--. The backslash needs nothing, as it is no escape character there.
        database.replace(u'`', u"``"_s);
        table.replace(u'`', u"``"_s);
        QVERIFY(m_servers.mariadb->query(u"CREATE DATABASE `%1`; CREATE TABLE `%1`.`%2` (a INT, b TEXT); "
                                 "INSERT INTO `%1`.`%2` VALUES (1, 'one')"_s.arg(database, table)));
    } else {
        // The same for PostgreSQL, where names stand in double quotes and those are what is
        // doubled.
        QString table = hostileTable;
        table.replace(u'"', u"\"\""_s);
        QVERIFY(m_servers.postgres->query(
            u"CREATE TABLE \"%1\" (a INT, b TEXT); INSERT INTO \"%1\" VALUES (1, 'one')"_s.arg(
                table)));
    }
    BrowserFixture f;
    // The MariaDB run connects to the hostile database itself, so its name passes through the
    // browser's statements too.
    connect(f, engine, QString(), engine == mysql ? hostileDatabase : QString());
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(findTable(f.browser(), hostileTable));
    // Loading columns and rows puts the name into further statements, beyond the one that listed
    // it.
    awaitTask(f.browser().loadTable(hostileTable, true, 50));
    QVERIFY2(!f.browser().connectionError(),
             qPrintable(f.browser().connectionError().value_or(QString())));
    const DbTable *table = findTable(f.browser(), hostileTable);
    QCOMPARE(table->columns.size(), 2);
    QCOMPARE(table->rows, (QList<QStringList> {{u"1"_s, u"one"_s}}));
    awaitTask(f.browser().loadAllTableMetadata());
    QCOMPARE(findTable(f.browser(), hostileTable)->columns.size(), 2);
    // On PostgreSQL the table lies beside users, so if its name had been run as statements, the
    // DROP TABLE users in it would show here.
    QCOMPARE(changesSinceSetUp(engine), QString());
}

void TstDbBrowserServers::confirmedChangesCommitAndRefresh_data()
{
    addEngines();
}

void TstDbBrowserServers::confirmedChangesCommitAndRefresh()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    // Set up after the connect, so only signals of the queries that follow are counted.
    QSignalSpy changes(&f.browser(), &DatabaseBrowser::tablesChanged);
    DbQueryResult result = awaitResult(f.browser().runQuery(u"CREATE TABLE added (a INT)"_s, true));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.message, u"Query completed successfully."_s);
    // The list was read again before the result came back.
    QVERIFY(findTable(f.browser(), u"added"_s));
    QVERIFY(!changes.isEmpty());
    // Rows a change returns are shown as rows.
    result = awaitResult(f.browser().runQuery(u"INSERT INTO added VALUES (7) RETURNING a"_s, true));
    QCOMPARE(result.columns, QStringList {u"a"_s});
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"7"_s}}));
    // Several statements run together and are committed; a failing one rolls its transaction
    // back.
    result = awaitResult(f.browser().runQuery(
        u"INSERT INTO added VALUES (8); INSERT INTO added VALUES (9)"_s, true));
    QCOMPARE(result.error, std::nullopt);
    // The BEGIN is never committed, and the read of a table that does not exist ends the run with
    // an error. The row 10 must go with the transaction.
    result = awaitResult(f.browser().runQuery(
        u"BEGIN; INSERT INTO added VALUES (10); SELECT * FROM nowhere"_s, true));
    QVERIFY(result.error);
    const QString table = engine == mysql ? u"shop.added"_s : u"added"_s;
    // The rows left are 7, 8 and 9. Four would mean that the failed transaction was kept, and it
    // is counted from outside so that only committed rows are seen.
    QCOMPARE(serverValue(engine, u"SELECT COUNT(*) FROM "_s + table), u"3"_s);
    // Takes the table away again for the later tests, and shows that a drop refreshes the list as
    // a create does.
    QCOMPARE(awaitResult(f.browser().runQuery(u"DROP TABLE added"_s, true)).error, std::nullopt);
    QVERIFY(!findTable(f.browser(), u"added"_s));
}

void TstDbBrowserServers::errorsAreTheServers_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    // A %1 in the text stands for the server's port, which the test puts in, as PostgreSQL's
    // message names it.
    QTest::addColumn<QString>("error");

    QTest::newRow("MariaDB, wrong password")
        << mysql << u"wrong"_s << QString()
        << u"ERROR 1045 (28000): Access denied for user 'root'@'127.0.0.1' (using password: YES)"_s;
    QTest::newRow("MariaDB, unknown database")
        << mysql << QString() << u"nope"_s
        << u"The database 'nope' does not exist yet on this server. A site's database is made "
           "with \"Provision database\" in its pane."_s;
    QTest::newRow("PostgreSQL, unknown database")
        << postgres << QString() << u"nope"_s
        << u"connection to server at \"127.0.0.1\", port %1 failed: FATAL:  database \"nope\" "
           "does not exist"_s;
}

void TstDbBrowserServers::errorsAreTheServers()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, error);
    BrowserFixture f;
    connect(f, engine, password, database);
    QVERIFY(!f.browser().isConnected());
    // arg() is called only where there is a marker, since Qt warns about a text without one.
    QCOMPARE(f.browser().connectionError(),
             error.contains(u"%1"_s) ? error.arg(port(engine)) : error);

    // A statement's error, trimmed.
    connect(f, engine);
    // The fixture that just failed to connect is used again, so a failed attempt must not stand in
    // the way of the next.
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT * FROM nowhere"_s, false));
    QVERIFY2(result.error && result.error->contains(u"ERROR"_s)
                 && result.error->contains(u"nowhere"_s)
                 && result.error->trimmed() == *result.error,
             qPrintable(result.error.value_or(QString())));
}

void TstDbBrowserServers::socketOnlyAfterAnUnreachablePort()
{
    BrowserFixture f;
    QList<qint64> asked;
    const QString socket = m_servers.mariadb->socketPath();
    // The lookup notes every port it is asked about and always offers the running server's socket.
    // An empty list therefore proves that the browser did not consider a socket at all.
    f.browser().setMySqlSocketLookup([&asked, socket](qint64 port) -> std::optional<QString> {
        asked << port;
        return socket;
    });
    // Nothing listens on the port: the server of that port is looked for on its socket.
    const quint16 closed = TestPorts::freePort();
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, closed, u"root"_s, QString(), u"shop"_s));
    // Asked exactly once, and with the port that was tried, not the one the server really has.
    QCOMPARE(asked, QList<qint64> {closed});
    QVERIFY(f.browser().isConnected());
    QVERIFY(findTable(f.browser(), u"users"_s));
    // A query over the socket, and its cancel over a second connection, reach the same server.
    const DbQueryResult counted
        = awaitResult(f.browser().runQuery(u"SELECT COUNT(*) FROM users"_s, false));
    QVERIFY2(!counted.error, qPrintable(counted.error.value_or(QString())));
    QCOMPARE(counted.rows, (QList<QList<DbValue>> {{u"3"_s}}));

    // A refused login came from the server at the port: no second try anywhere else.
    asked.clear();
    // The port is the real one and the password wrong. A retry would have had a working socket to
    // go to, so it is the empty list and the 1045 error that show there was none.
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_servers.mariadb->port(), u"root"_s, u"wrong"_s,
                                       u"shop"_s));
    QVERIFY(asked.isEmpty());
    QVERIFY(f.browser().connectionError()->startsWith(u"ERROR 1045"_s));

    // Another host is never retried on a local socket; the first error is what shows.
    awaitTask(f.browser().connectMySQL(u"LOCALHOST"_s, closed, u"root"_s, QString(), u"shop"_s));
    QVERIFY(asked.isEmpty());
    QVERIFY(!f.browser().isConnected());
}

void TstDbBrowserServers::cancelStopsTheServersWork_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("running");

    // The counting statement contains the text it searches for and would find itself, giving 2
    // while the query runs and 1 after it stopped. The second condition leaves it out.
    const QString mysqlRunning
        = u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(30)%' "
          "AND INFO NOT LIKE '%PROCESSLIST%'"_s;
    const QString postgresRunning
        = u"SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
          "'%pg_sleep(30)%' AND query NOT LIKE '%pg_stat_activity%'"_s;
    QTest::newRow("MariaDB") << mysql << u"SELECT SLEEP(30)"_s << true << mysqlRunning;
    QTest::newRow("PostgreSQL") << postgres << u"SELECT pg_sleep(30)"_s << false << postgresRunning;
    // Here the cancel arrives in the second of two statements, after the first has already given a
    // row; the whole run must still end as cancelled.
    QTest::newRow("PostgreSQL, confirmed")
        << postgres << u"SELECT 1; SELECT pg_sleep(30)"_s << true << postgresRunning;
}

void TstDbBrowserServers::cancelStopsTheServersWork()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, query);
    QFETCH(bool, confirmed);
    QFETCH(QString, running);
    BrowserFixture f;
    connect(f, engine);
    std::optional<DbQueryResult> result;
    // The lambda has a name because its coroutine reads the captures from the lambda object, which
    // must live until the coroutine ends. The task it returns is dropped and the coroutine goes on
    // by itself, filling result when the query is done.
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await f.browser().runQuery(query, confirmed);
    };
    run();
    // Waits until the server reports the query as active. A cancel sent earlier might meet nothing
    // to stop, and the test would say little.
    QTRY_COMPARE_WITH_TIMEOUT(serverValue(engine, running), u"1"_s, 10000);
    QVERIFY(!result);
    QElapsedTimer elapsed;
    elapsed.start();
    f.browser().cancelQuery();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
    QCOMPARE(result->error, u"Query cancelled."_s);
    // The query sleeps for 30 seconds, so an end within 5 comes from the cancel and not from the
    // query running out.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    // The server stopped too, not only the browser.
    QTRY_COMPARE_WITH_TIMEOUT(serverValue(engine, running), u"0"_s, 5000);
    // And the connection takes the next query.
    QCOMPARE(awaitResult(f.browser().runQuery(u"SELECT 5"_s, false)).rows,
             (QList<QList<DbValue>> {{u"5"_s}}));
}

void TstDbBrowserServers::aDroppedConnectionIsOpenedAgain_data()
{
    addEngines();
}

void TstDbBrowserServers::aDroppedConnectionIsOpenedAgain()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    // The session's number on the server serves twice: to end that session from outside, and to
    // tell afterwards that a new one took its place.
    const QString ownId
        = engine == mysql ? u"SELECT CONNECTION_ID()"_s : u"SELECT pg_backend_pid()"_s;
    const DbQueryResult id = awaitResult(f.browser().runQuery(ownId, false));
    QCOMPARE(id.rows.size(), 1);
    const QString session = id.rows.constFirst().constFirst().value_or(QString());
    // Both branches are made a QString so that the conditional has one type, even where + gives
    // string builders of different types.
    serverValue(engine,
                engine == mysql ? QString(u"KILL "_s + session)
                                : QString(u"SELECT pg_terminate_backend("_s + session + u')'));
    const DbQueryResult again = awaitResult(f.browser().runQuery(ownId, false));
    QCOMPARE(again.error, std::nullopt);
    // The same number would mean that the old session had survived and nothing had been reopened.
    QVERIFY(again.rows.constFirst().constFirst() != session);
}

void TstDbBrowserServers::nothingIsPublishedAfterADisconnect_data()
{
    addEngines();
}

void TstDbBrowserServers::nothingIsPublishedAfterADisconnect()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    QVERIFY(f.browser().isConnected());
    // Disconnects before the spies exist, so what this first disconnect emits is not counted
    // below.
    f.browser().disconnect();
    QSignalSpy tables(&f.browser(), &DatabaseBrowser::tablesChanged);
    QSignalSpy errors(&f.browser(), &DatabaseBrowser::connectionErrorChanged);
    // Started, then overtaken by a disconnect before the server answered.
    QCoro::Task<void> pending = engine == mysql
        ? f.browser().connectMySQL(u"127.0.0.1"_s, port(engine), u"root"_s, QString(), u"shop"_s)
        : f.browser().connectPostgres(u"127.0.0.1"_s, port(engine), u"postgres"_s, QString(),
                                      u"postgres"_s);
    f.browser().disconnect();
    // The overtaken connect is still awaited, as a late answer has to have had its chance to
    // publish something before the checks mean anything.
    awaitTask(std::move(pending));
    QVERIFY(!f.browser().isConnected());
    QVERIFY(f.browser().tables().isEmpty());
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(!f.browser().serverConnection());
    QCOMPARE(errors.size(), 0);
    // Only the disconnect's own emptying.
    QCOMPARE(tables.size(), 1);

    // A table load overtaken the same way changes nothing, not even the error.
    connect(f, engine);
    // The load is only started here. The connect after it replaces the connection while the load
    // is under way, and its table list has no columns yet.
    QCoro::Task<void> load = f.browser().loadTable(u"users"_s, true, 50);
    connect(f, engine);
    awaitTask(std::move(load));
    // Columns here would have come from the overtaken load, written into the list of the newer
    // connection.
    QVERIFY(findTable(f.browser(), u"users"_s)->columns.isEmpty());
}

QTEST_GUILESS_MAIN(TstDbBrowserServers)
#include "tst_dbbrowser_servers.moc"
