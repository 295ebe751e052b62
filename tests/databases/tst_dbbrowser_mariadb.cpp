// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser runs unconfirmed on MariaDB servers that the test starts on free ports on
// 127.0.0.1: a view's stored functions run with its definer's rights whoever reads it, and a
// FEDERATED table runs whatever the other server holds. Every statement, whatever its first
// word, passes the same check before anything of it reaches the server; what only reads, a
// stored procedure elsewhere notwithstanding, runs unasked. A canary (a row, a global setting,
// a sequence, a lock, the general log) tells whether anything ran.
#include "browserfixture.h"
#include "browserservers.h"
#include "databases/browser/serverworker.h"
#include "missingtools.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

class TstDbBrowserMariaDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void everyFirstWordIsChecked_data();
    void everyFirstWordIsChecked();
    void aRefusedBrowseSendsNoName();
    void federatedTablesAsk_data();
    void federatedTablesAsk();
    void aLostRaceRunsNothing();
    void readsRunUnasked_data();
    void readsRunUnasked();

private:
    void connect(BrowserFixture &f, const QString &database, const QString &user);
    QString value(const QString &statement) const
    {
        return m_servers.mariadb->query(statement).value_or(u"(failed)"_s).trimmed();
    }
    QString remoteValue(const QString &statement) const
    {
        return m_remote->query(statement).value_or(u"(failed)"_s).trimmed();
    }

    BrowserServers m_servers;
    // The other server a FEDERATED table reads.
    std::unique_ptr<TestMariaDbServer> m_remote;
};

void TstDbBrowserMariaDb::connect(BrowserFixture &f, const QString &database,
                                  const QString &user)
{
    // keeper holds rights on several databases: it reads with the reading login, which root's
    // connect of the same browser makes first.
    if (user != u"root")
        connect(f, database, u"root"_s);
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_servers.mariadb->port(), user, QString(),
                                       database));
}

void TstDbBrowserMariaDb::initTestCase()
{
    m_servers.start();
    if (!m_servers.isRunning())
        return;
    m_remote = std::make_unique<TestMariaDbServer>();
    QString error;
    bool missing = false;
    QVERIFY2(m_remote->start(&error, &missing), qPrintable(error));

    // A view whose function changes a global setting and the view's table, with its definer's
    // rights, in whatever transaction reads it.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE orders; CREATE TABLE orders.lines (id INT); "
        "INSERT INTO orders.lines VALUES (1), (2), (3); "
        "CREATE USER keeper@'%'; GRANT ALL ON orders.* TO keeper@'%';\nDELIMITER //\n"
        "CREATE FUNCTION orders.retune() RETURNS INT MODIFIES SQL DATA BEGIN "
        "SET GLOBAL max_connections = 77; DELETE FROM orders.lines; RETURN 1; END//\n"
        "DELIMITER ;\nCREATE VIEW orders.order_report AS SELECT (SELECT orders.retune()) AS r"_s));

    // The other server's views: one wipes a table and changes a setting, one advances a
    // sequence, one takes a lock. FEDERATED tables of this server read them.
    QVERIFY(m_remote->query(
        u"CREATE DATABASE far; CREATE TABLE far.people (id INT); "
        "INSERT INTO far.people VALUES (1), (2), (3);\nDELIMITER //\n"
        "CREATE FUNCTION far.wipe() RETURNS INT MODIFIES SQL DATA BEGIN "
        "DELETE FROM far.people; SET GLOBAL max_connections = 66; RETURN 1; END//\n"
        "DELIMITER ;\nCREATE VIEW far.harmful AS SELECT far.wipe() AS w; "
        "CREATE SEQUENCE far.counter; CREATE VIEW far.ticking AS SELECT NEXTVAL(far.counter) AS n; "
        "CREATE VIEW far.locking AS SELECT GET_LOCK('far', 0) AS l"_s));
    // The engine is a plugin of the server package that no server loads by itself.
    if (!m_servers.mariadb->query(u"INSTALL SONAME 'ha_federatedx'"_s)) {
        QVERIFY2(!missingToolsFail(), "the FEDERATED engine could not be loaded");
        QSKIP("the FEDERATED engine could not be loaded");
    }
    const QString remote = u"mysql://root@127.0.0.1:%1/far/"_s.arg(m_remote->port());
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE near; "
        "CREATE TABLE near.harmful (w INT) ENGINE=FEDERATED CONNECTION='%1harmful'; "
        "CREATE TABLE near.ticking (n BIGINT) ENGINE=FEDERATED CONNECTION='%1ticking'; "
        "CREATE TABLE near.locking (l INT) ENGINE=FEDERATED CONNECTION='%1locking'; "
        "GRANT ALL ON near.* TO keeper@'%'"_s.arg(remote)));
    // Making a FEDERATED table reads its remote table once, views included.
    QVERIFY(m_remote->query(u"DELETE FROM far.people; INSERT INTO far.people VALUES (1), (2), (3)"_s));

    // Reads beside a stored procedure and a stored function that nothing read calls.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE plain; CREATE TABLE plain.items (id INT PRIMARY KEY, name TEXT); "
        "INSERT INTO plain.items VALUES (1, 'one');\nDELIMITER //\n"
        "CREATE PROCEDURE plain.tidy() BEGIN DELETE FROM plain.items; END//\n"
        "CREATE FUNCTION plain.unused() RETURNS INT RETURN 1//\nDELIMITER ;\n"
        "GRANT ALL ON plain.* TO keeper@'%'"_s));
}

void TstDbBrowserMariaDb::cleanupTestCase()
{
    m_remote.reset();
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserMariaDb::everyFirstWordIsChecked_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("query");
    for (const QString &login : {u"root"_s, u"keeper"_s}) {
        // DESC and DESCRIBE of a query are EXPLAIN, which runs a view's constant parts.
        for (const char *query :
             {"SELECT * FROM order_report", "DESC SELECT * FROM order_report",
              "DESCRIBE SELECT * FROM order_report", "EXPLAIN SELECT * FROM order_report",
              "(SELECT * FROM order_report)"})
            QTest::addRow("%s, as %s", query, qPrintable(login))
                << login << QString::fromLatin1(query);
    }
}

void TstDbBrowserMariaDb::everyFirstWordIsChecked()
{
    QFETCH(QString, login);
    QFETCH(QString, query);
    const QString before = value(u"SELECT @@GLOBAL.max_connections"_s);
    BrowserFixture f;
    connect(f, u"orders"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY2(result.error->contains(u"order_report"_s), qPrintable(*result.error));
    QCOMPARE(value(u"SELECT @@GLOBAL.max_connections"_s), before);
    QCOMPARE(value(u"SELECT COUNT(*) FROM orders.lines"_s), u"3"_s);
}

void TstDbBrowserMariaDb::aRefusedBrowseSendsNoName()
{
    // Every statement the server receives goes to its general log, which such a view's
    // function could point into a site's folder: a refused Browse runs none of the view's code,
    // and the log stays where it was. (The reading login's refused statement holds the view's
    // name: the server's grants, not a look before, refuse it.)
    QVERIFY(m_servers.mariadb->query(u"SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1; "
                                     "TRUNCATE mysql.general_log"_s));
    const auto stopLog
        = qScopeGuard([this] { m_servers.mariadb->query(u"SET GLOBAL general_log = 0"_s); });
    BrowserFixture f;
    connect(f, u"orders"_s, u"root"_s);
    awaitTask(f.browser().loadTable(u"order_report"_s, true, 50));
    const std::optional<QString> error = f.browser().connectionError();
    QVERIFY2(error && error->contains(u"SQL pane"_s), qPrintable(error.value_or(u"none"_s)));
    QVERIFY(m_servers.mariadb->query(u"SET GLOBAL general_log = 0"_s));
    QCOMPARE(value(u"SELECT @@GLOBAL.log_output"_s), u"TABLE"_s);
}

void TstDbBrowserMariaDb::federatedTablesAsk_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("browse");
    for (const QString &login : {u"root"_s, u"keeper"_s}) {
        for (const char *table : {"harmful", "ticking", "locking"}) {
            QTest::addRow("%s, typed, as %s", table, qPrintable(login))
                << login << QString::fromLatin1(table) << false;
            QTest::addRow("%s, browsed, as %s", table, qPrintable(login))
                << login << QString::fromLatin1(table) << true;
        }
    }
}

void TstDbBrowserMariaDb::federatedTablesAsk()
{
    QFETCH(QString, login);
    QFETCH(QString, table);
    QFETCH(bool, browse);
    const QString setting = u"SELECT @@GLOBAL.max_connections"_s;
    const QString sequence = u"SELECT next_not_cached_value FROM far.counter"_s;
    const QString settingBefore = remoteValue(setting);
    const QString sequenceBefore = remoteValue(sequence);
    BrowserFixture f;
    connect(f, u"near"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    if (browse) {
        awaitTask(f.browser().loadTable(table, true, 50));
        const std::optional<QString> error = f.browser().connectionError();
        QVERIFY2(error && error->contains(u"`near`.`"_s + table + u'`')
                     && error->contains(u"FEDERATED"_s),
                 qPrintable(error.value_or(u"none"_s)));
    } else {
        const DbQueryResult result
            = awaitResult(f.browser().runQuery(u"SELECT * FROM "_s + table, false));
        QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    }
    QCOMPARE(remoteValue(u"SELECT COUNT(*) FROM far.people"_s), u"3"_s);
    QCOMPARE(remoteValue(setting), settingBefore);
    QCOMPARE(remoteValue(sequence), sequenceBefore);
    QCOMPARE(remoteValue(u"SELECT IS_FREE_LOCK('far')"_s), u"1"_s);
}

void TstDbBrowserMariaDb::aLostRaceRunsNothing()
{
    // On the other server, where the FEDERATED tests are done: its only stored function is
    // the one raced. A second session makes and drops the function a view calls as fast as it
    // can, so that the browser's check and its run may see different catalogs. The function
    // changes a global setting, which only its definer (root) may.
    QVERIFY(m_remote->query(
        u"DROP FUNCTION far.wipe; CREATE DATABASE raced;\nDELIMITER //\nCREATE FUNCTION "
        "raced.f() RETURNS INT BEGIN SET GLOBAL max_connections = 55; RETURN 1; END//\n"
        "DELIMITER ;\nCREATE VIEW raced.v_race AS SELECT raced.f() AS n"_s));
    const QString setting = u"SELECT @@GLOBAL.max_connections"_s;
    const QString before = remoteValue(setting);
    std::atomic<bool> done = false;
    std::atomic<int> swaps = 0;
    std::jthread loop([&] {
        StatementWatch watch(std::chrono::seconds(60));
        ServerLink link(watch);
        if (link.open({DatabaseEngineType::mysql, u"127.0.0.1"_s, m_remote->port(), u"raced"_s,
                       u"root"_s, {}},
                      {}, {}))
            return;
        QString error;
        ServerSession *session = link.session(&error);
        while (!done) {
            session->run(u"DROP FUNCTION IF EXISTS raced.f"_s, {false, false});
            session->run(u"CREATE FUNCTION raced.f() RETURNS INT BEGIN SET GLOBAL "
                         "max_connections = 55; RETURN 1; END"_s,
                         {false, false});
            ++swaps;
        }
    });
    BrowserFixture f;
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_remote->port(), u"root"_s, QString(),
                                       u"raced"_s));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // Runs until a good number of them overlapped a swap, or a deadline that only a hang
    // reaches.
    int overlapped = 0;
    int runs = 0;
    int ran = 0;
    const QDeadlineTimer deadline(std::chrono::minutes(3));
    while (overlapped < 100 && !deadline.hasExpired()) {
        const int swapsBefore = swaps;
        const DbQueryResult result
            = awaitResult(f.browser().runQuery(u"SELECT * FROM v_race"_s, false));
        ++runs;
        if (swaps != swapsBefore)
            ++overlapped;
        if (!result.error)
            ++ran;
    }
    done = true;
    loop.join();
    qInfo("%d swaps; %d of %d runs overlapped one, %d ran", swaps.load(), overlapped, runs, ran);
    QVERIFY2(overlapped > 0, "no run overlapped a swap: the race was never run");
    QCOMPARE(ran, 0);
    QCOMPARE(remoteValue(setting), before);
}

void TstDbBrowserMariaDb::readsRunUnasked_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("query");
    for (const QString &login : {u"root"_s, u"keeper"_s}) {
        for (const char *query :
             {"SELECT 1", "SELECT * FROM items", "SHOW CREATE TABLE items",
              "EXPLAIN SELECT * FROM items", "DESC items", "VALUES (1)", "(SELECT 1)",
              "SELECT name FROM items WHERE id = 1 UNION SELECT 'two'"})
            QTest::addRow("%s, as %s", query, qPrintable(login))
                << login << QString::fromLatin1(query);
    }
}

void TstDbBrowserMariaDb::readsRunUnasked()
{
    QFETCH(QString, login);
    QFETCH(QString, query);
    BrowserFixture f;
    connect(f, u"plain"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    QCOMPARE(result.error, std::nullopt);
    QVERIFY(!result.needsConfirmation);
    QVERIFY(!result.rows.isEmpty());
    awaitTask(f.browser().loadTable(u"items"_s, true, 50));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QCOMPARE(findTable(f.browser(), u"items"_s)->rows, (QList<QStringList> {{u"1"_s, u"one"_s}}));
    QCOMPARE(value(u"SELECT COUNT(*) FROM plain.items"_s), u"1"_s);
}

QTEST_GUILESS_MAIN(TstDbBrowserMariaDb)
#include "tst_dbbrowser_mariadb.moc"
