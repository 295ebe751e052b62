// SPDX-License-Identifier: GPL-3.0-or-later
// The browser against real MariaDB and PostgreSQL servers that the test starts on free ports on
// 127.0.0.1, through the distribution's mysql and psql clients.
#include "browserfixture.h"
#include "sites/databaseservers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A value the old tab-separated reading split into fields and rows.
const QString awkward = u"tab\tline\nback\\slash"_s;

// Whether a child of this process runs with `argument` on its command line.
bool childRunsWith(const QString &argument)
{
    const QByteArray parent = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + pid + u"/stat"_s);
        QFile cmdline(u"/proc/"_s + pid + u"/cmdline"_s);
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its end.
        const QByteArray fields = stat.readAll();
        if (fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1) != parent)
            continue;
        if (cmdline.readAll().split('\0').contains(argument.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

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
    void queriesKeepValuesIntact_data();
    void queriesKeepValuesIntact();
    void unconfirmedChangesFailOnTheServer_data();
    void unconfirmedChangesFailOnTheServer();
    void confirmedChangesRefreshTheTables_data();
    void confirmedChangesRefreshTheTables();
    void clientErrorsAreShownVerbatim_data();
    void clientErrorsAreShownVerbatim();
    void socketOnlyAfterAnUnreachablePort();
    void cancelEndsTheClient_data();
    void cancelEndsTheClient();
    void missingClientGivesTheInstallHint();
    void nothingIsPublishedAfterADisconnect_data();
    void nothingIsPublishedAfterADisconnect();

private:
    void addEngines();
    // Connects the fixture's browser to the engine's test server.
    void connect(BrowserFixture &f, DatabaseEngineType engine, const QString &password = {},
                 const QString &database = {});
    quint16 port(DatabaseEngineType engine) const;

    std::unique_ptr<TestMariaDbServer> m_mariadb;
    std::unique_ptr<TestPostgresServer> m_postgres;
};

void TstDbBrowserServers::initTestCase()
{
    QString error;
    bool missing = false;
    m_mariadb = std::make_unique<TestMariaDbServer>();
    m_postgres = std::make_unique<TestPostgresServer>();
    for (TestDatabaseServer *server : {static_cast<TestDatabaseServer *>(m_mariadb.get()),
                                       static_cast<TestDatabaseServer *>(m_postgres.get())}) {
        if (!server->start(&error, &missing)) {
            // CI installs every server: a missing one there is a broken set-up, not a skip.
            QVERIFY2(missing && !qEnvironmentVariableIsSet("CI"), qPrintable(error));
            QSKIP(qPrintable(error));
        }
    }
    QStringList sixty;
    for (int n = 1; n <= 60; ++n)
        sixty << u'(' + QString::number(n) + u')';
    QVERIFY(m_mariadb->query(
        u"CREATE DATABASE shop; "
        "CREATE TABLE shop.users (id INT PRIMARY KEY AUTO_INCREMENT, "
        "name VARCHAR(40) NOT NULL DEFAULT 'x', note TEXT NULL); "
        "CREATE TABLE shop.posts (id INT PRIMARY KEY, user_id INT, body TEXT, "
        "FOREIGN KEY (user_id) REFERENCES shop.users(id)); "
        "CREATE TABLE shop.many (n INT); "
        "INSERT INTO shop.users (name, note) VALUES "
        "('ann', CONCAT('tab', CHAR(9), 'line', CHAR(10), 'back', CHAR(92), 'slash')), "
        "('bob', NULL), ('cy', 'NULL'); "
        "INSERT INTO shop.many VALUES "_s
        + sixty.join(u", "_s) + u"; ANALYZE TABLE shop.many;"_s));
    QVERIFY(m_postgres->query(
        u"CREATE TABLE users (id SERIAL PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note TEXT); "
        "CREATE TABLE posts (id INT PRIMARY KEY, user_id INT REFERENCES users(id), body TEXT); "
        "CREATE TABLE many (n INT); "
        "INSERT INTO users (name, note) VALUES "
        "('ann', E'tab\\tline\\nback\\\\slash'), ('bob', NULL), ('cy', 'NULL'); "
        "INSERT INTO many SELECT generate_series(1, 60); ANALYZE;"_s));
}

void TstDbBrowserServers::cleanupTestCase()
{
    m_mariadb.reset();
    m_postgres.reset();
}

void TstDbBrowserServers::addEngines()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::newRow("MariaDB") << DatabaseEngineType::mysql;
    QTest::newRow("PostgreSQL") << DatabaseEngineType::postgresql;
}

quint16 TstDbBrowserServers::port(DatabaseEngineType engine) const
{
    return engine == DatabaseEngineType::mysql ? m_mariadb->port() : m_postgres->port();
}

void TstDbBrowserServers::connect(BrowserFixture &f, DatabaseEngineType engine,
                                  const QString &password, const QString &database)
{
    if (engine == DatabaseEngineType::mysql)
        awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, port(engine), u"root"_s, password,
                                           database.isEmpty() ? u"shop"_s : database));
    else
        awaitTask(f.browser().connectPostgres(u"127.0.0.1"_s, port(engine), u"postgres"_s, password,
                                              database.isEmpty() ? u"postgres"_s : database));
}

void TstDbBrowserServers::invalidParametersRunNothing_data()
{
    addEngines();
}

void TstDbBrowserServers::invalidParametersRunNothing()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    const QString message = u"Enter a valid "_s + DatabaseEngines::name(engine)
        + u" host, port, database, and username."_s;
    for (const auto &[host, port, user, database] :
         QList<std::tuple<QString, qint64, QString, QString>> {
             {u"127.0.0.1"_s, 0, u"root"_s, u"db"_s},
             {u"127.0.0.1"_s, 65536, u"root"_s, u"db"_s},
             {u"  "_s, 3306, u"root"_s, u"db"_s},
             {u"127.0.0.1"_s, 3306, u"root"_s, u"\n"_s},
             {u"127.0.0.1"_s, 3306, QString(), u"db"_s}}) {
        QCoro::Task<void> connecting = engine == DatabaseEngineType::mysql
            ? f.browser().connectMySQL(host, port, user, QString(), database)
            : f.browser().connectPostgres(host, port, user, QString(), database);
        // Refused at once, before any client could run.
        QCOMPARE(f.browser().connectionError(), message);
        QVERIFY(!f.browser().isConnected());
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
    QCOMPARE(tableNames(browser.tables()), (QStringList {u"many"_s, u"posts"_s, u"users"_s}));
    QCOMPARE(findTable(browser, u"many"_s)->rowCount, 60);

    awaitTask(browser.loadTable(u"users"_s, true, 50));
    const DbTable *users = findTable(browser, u"users"_s);
    QCOMPARE(users->columns.size(), 3);
    QVERIFY(users->columns.at(0).isPrimaryKey);
    QVERIFY(!users->columns.at(0).isNullable);
    QVERIFY(!users->columns.at(1).isNullable);
    QVERIFY(users->columns.at(1).defaultValue->contains(u"'x'"_s));
    QVERIFY(users->columns.at(2).isNullable);
    QCOMPARE(users->rows.size(), 3);
    QCOMPARE(users->rows.at(0).at(2), awkward);
    QCOMPARE(users->rows.at(1).at(2), u"NULL"_s);

    awaitTask(browser.loadTable(u"posts"_s, false, 50));
    QCOMPARE(findTable(browser, u"posts"_s)->foreignKeys,
             (QMap<QString, DbForeignKey> {{u"user_id"_s, {u"users"_s, u"id"_s}}}));
    awaitTask(browser.loadTable(u"many"_s, true, 50));
    QCOMPARE(findTable(browser, u"many"_s)->rows.size(), 50);
    QCOMPARE(browser.connectionError(), std::nullopt);

    // The whole schema in one client run.
    connect(f, engine);
    awaitTask(browser.loadAllTableMetadata());
    QCOMPARE(findTable(browser, u"users"_s)->columns.size(), 3);
    QCOMPARE(findTable(browser, u"posts"_s)->foreignKeys.value(u"user_id"_s).targetTable,
             u"users"_s);
    QCOMPARE(findTable(browser, u"many"_s)->columns.size(), 1);
}

void TstDbBrowserServers::queriesKeepValuesIntact_data()
{
    addEngines();
}

void TstDbBrowserServers::queriesKeepValuesIntact()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT name, note FROM users ORDER BY id"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.columns, (QStringList {u"name"_s, u"note"_s}));
    QCOMPARE(result.rows,
             (QList<QList<DbValue>> {
                 {u"ann"_s, awkward}, {u"bob"_s, std::nullopt}, {u"cy"_s, std::nullopt}}));
}

void TstDbBrowserServers::unconfirmedChangesFailOnTheServer_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("error");
    // Each passes the text check (the stripping reads it differently from the server), yet
    // the read-only session refuses the change.
    QTest::newRow("MariaDB, a delete behind what looks like a comment")
        << DatabaseEngineType::mysql << u"SELECT 1 --1; DELETE FROM users"_s
        << u"ERROR 1792 (25006) at line 1: Cannot execute statement in a READ ONLY transaction"_s;
    QTest::newRow("PostgreSQL, select into a new table")
        << DatabaseEngineType::postgresql << u"SELECT * INTO copied FROM users"_s
        << u"ERROR:  cannot execute SELECT INTO in a read-only transaction"_s;
}

void TstDbBrowserServers::unconfirmedChangesFailOnTheServer()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, query);
    BrowserFixture f;
    connect(f, engine);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    QFETCH(QString, error);
    QVERIFY2(result.error && result.error->endsWith(error),
             qPrintable(result.error.value_or(QString())));
    QCOMPARE(awaitResult(f.browser().runQuery(u"SELECT COUNT(*) FROM users"_s, false)).rows,
             (QList<QList<DbValue>> {{u"3"_s}}));
    QCOMPARE(awaitResult(f.browser().runQuery(u"SELECT COUNT(*) FROM information_schema.tables "
                                              "WHERE table_name = 'copied'"_s,
                                              false))
                 .rows,
             (QList<QList<DbValue>> {{u"0"_s}}));
}

void TstDbBrowserServers::confirmedChangesRefreshTheTables_data()
{
    addEngines();
}

void TstDbBrowserServers::confirmedChangesRefreshTheTables()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    connect(f, engine);
    QSignalSpy changes(&f.browser(), &DatabaseBrowser::tablesChanged);
    DbQueryResult result = awaitResult(f.browser().runQuery(u"CREATE TABLE added (a INT)"_s, true));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.message, u"Query completed successfully."_s);
    // The list was read again before the result came back.
    QVERIFY(findTable(f.browser(), u"added"_s));
    QVERIFY(!changes.isEmpty());
    // What a changing statement prints is shown as it came.
    result = awaitResult(f.browser().runQuery(u"INSERT INTO added VALUES (7) RETURNING a"_s, true));
    QCOMPARE(result.message, u"a\n7"_s);
    QVERIFY(result.columns.isEmpty());
    QCOMPARE(awaitResult(f.browser().runQuery(u"DROP TABLE added"_s, true)).error, std::nullopt);
    QVERIFY(!findTable(f.browser(), u"added"_s));
}

void TstDbBrowserServers::clientErrorsAreShownVerbatim_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("error");

    QTest::newRow("MariaDB, wrong password")
        << DatabaseEngineType::mysql << u"wrong"_s << QString()
        << u"ERROR 1045 (28000): Access denied for user 'root'@'127.0.0.1' (using password: YES)\n"_s;
    QTest::newRow("MariaDB, unknown database")
        << DatabaseEngineType::mysql << QString() << u"nope"_s
        << u"ERROR 1049 (42000): Unknown database 'nope'\n"_s;
    QTest::newRow("PostgreSQL, unknown database")
        << DatabaseEngineType::postgresql << QString() << u"nope"_s
        << u"psql: error: connection to server at \"127.0.0.1\", port %1 failed: FATAL:  database "
           "\"nope\" does not exist\n"_s;
}

void TstDbBrowserServers::clientErrorsAreShownVerbatim()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, error);
    BrowserFixture f;
    connect(f, engine, password, database);
    QVERIFY(!f.browser().isConnected());
    QCOMPARE(f.browser().connectionError(),
             error.contains(u"%1"_s) ? error.arg(port(engine)) : error);

    // A statement's error, trimmed.
    connect(f, engine);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT * FROM nowhere"_s, false));
    // (mariadb prints the failing statement above its error.)
    QVERIFY2(result.error && result.error->contains(u"ERROR"_s)
                 && result.error->contains(u"nowhere"_s)
                 && result.error->trimmed() == *result.error,
             qPrintable(result.error.value_or(QString())));
}

void TstDbBrowserServers::socketOnlyAfterAnUnreachablePort()
{
    BrowserFixture f;
    QList<qint64> asked;
    const QString socket = m_mariadb->socketPath();
    f.browser().setMySqlSocketLookup([&asked, socket](qint64 port) -> std::optional<QString> {
        asked << port;
        return socket;
    });
    // Nothing listens on the port: the server of that port is looked for on its socket.
    const quint16 closed = TestPorts::freePort();
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, closed, u"root"_s, QString(), u"shop"_s));
    QCOMPARE(asked, QList<qint64> {closed});
    QVERIFY(f.browser().isConnected());
    QCOMPARE(tableNames(f.browser().tables()), (QStringList {u"many"_s, u"posts"_s, u"users"_s}));

    // A refused login came from the server at the port: no second try anywhere else.
    asked.clear();
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_mariadb->port(), u"root"_s, u"wrong"_s,
                                       u"shop"_s));
    QVERIFY(asked.isEmpty());
    QVERIFY(f.browser().connectionError()->startsWith(u"ERROR 1045"_s));

    // Another host is never retried on a local socket; the first error is what shows.
    awaitTask(f.browser().connectMySQL(u"LOCALHOST"_s, closed, u"root"_s, QString(), u"shop"_s));
    QVERIFY(asked.isEmpty());
    QVERIFY(!f.browser().isConnected());
}

void TstDbBrowserServers::cancelEndsTheClient_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("query");
    QTest::newRow("MariaDB") << DatabaseEngineType::mysql << u"SELECT SLEEP(60)"_s;
    QTest::newRow("PostgreSQL") << DatabaseEngineType::postgresql << u"SELECT pg_sleep(60)"_s;
}

void TstDbBrowserServers::cancelEndsTheClient()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, query);
    BrowserFixture f;
    connect(f, engine);
    std::optional<DbQueryResult> result;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await f.browser().runQuery(query, false);
    };
    run();
    QTRY_VERIFY(f.browser().isRunningQuery());
    // The cancel is to end the client in the middle of its query.
    QTRY_VERIFY_WITH_TIMEOUT(childRunsWith(query), 10000);
    QVERIFY(!result);
    QElapsedTimer elapsed;
    elapsed.start();
    f.browser().cancelQuery();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
    QCOMPARE(result->error, u"Query cancelled."_s);
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void TstDbBrowserServers::missingClientGivesTheInstallHint()
{
    QTemporaryDir emptyRoot;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", emptyRoot.path().toUtf8());
    BrowserFixture f({}, emptyRoot.path());
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_mariadb->port(), u"root"_s, QString(),
                                       u"shop"_s));
    const std::optional<QString> mysql = f.browser().connectionError();
    awaitTask(f.browser().connectPostgres(u"127.0.0.1"_s, m_postgres->port(), u"postgres"_s,
                                          QString(), u"postgres"_s));
    const std::optional<QString> psql = f.browser().connectionError();
    qputenv("PATH", path);
    QCOMPARE(mysql,
             u"mysql CLI binary not found. Install the mariadb-client package to browse "
             "MySQL tables."_s);
    QCOMPARE(psql,
             u"psql CLI binary not found. Install the postgresql-client package to browse "
             "PostgreSQL tables."_s);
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
    f.browser().disconnect();
    QSignalSpy tables(&f.browser(), &DatabaseBrowser::tablesChanged);
    QSignalSpy errors(&f.browser(), &DatabaseBrowser::connectionErrorChanged);
    // Started, then overtaken by a disconnect before the client answered.
    QCoro::Task<void> pending = engine == DatabaseEngineType::mysql
        ? f.browser().connectMySQL(u"127.0.0.1"_s, port(engine), u"root"_s, QString(), u"shop"_s)
        : f.browser().connectPostgres(u"127.0.0.1"_s, port(engine), u"postgres"_s, QString(),
                                      u"postgres"_s);
    f.browser().disconnect();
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
    QCoro::Task<void> load = f.browser().loadTable(u"users"_s, true, 50);
    connect(f, engine);
    awaitTask(std::move(load));
    QVERIFY(findTable(f.browser(), u"users"_s)->columns.isEmpty());
}

QTEST_GUILESS_MAIN(TstDbBrowserServers)
#include "tst_dbbrowser_servers.moc"
