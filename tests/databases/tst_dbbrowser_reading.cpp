// SPDX-License-Identifier: GPL-3.0-or-later
// The browser reads with a login of its own that can change nothing, against real MariaDB and
// PostgreSQL servers that the test starts on free ports on 127.0.0.1. Each database here holds
// code that a hostile dump or a cloned project could bring, reached by the browser's own
// statements, by Browse and by typed text; a canary (a row, a global variable, a file the server
// may write) tells whether any of it ran with rights.
#include "browserfixture.h"
#include "browserservers.h"
#include "databases/browser/serverjobs.h"
#include "databases/databasesecrets.h"
#include "databases/browser/serverworker.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;

} // namespace

class TstDbBrowserReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void ownStatementsReachNoCodeOfTheDatabase();
    void browseAndTypedTextChangeNothing_data();
    void browseAndTypedTextChangeNothing();
    void mariaDbViewsRunNothingUnconfirmed_data();
    void mariaDbViewsRunNothingUnconfirmed();
    void serverCodeOpenedUpAsks_data();
    void serverCodeOpenedUpAsks();
    void theCheckLeavesNoTrace_data();
    void theCheckLeavesNoTrace();
    void everydayWorkRunsUnasked_data();
    void everydayWorkRunsUnasked();
    void theChecksWrapperStaysUnseen();
    void theReadingLoginMayOnlyRead_data();
    void theReadingLoginMayOnlyRead();
    void aLostRaceRunsNothingWithRights();
    void aLoginThatCannotMakeTheReaderSaysSo();
    void aMissingDatabaseIsNamedInTheBrowsersWords();

private:
    bool postgresRun(const QString &database, const QString &statements);
    QString postgresValue(const QString &database, const QString &statement);
    void connect(BrowserFixture &f, DatabaseEngineType engine, const QString &database,
                 const QString &user = {});
    QString marks() const { return m_servers.marks->path(); }

    BrowserServers m_servers;
};

bool TstDbBrowserReading::postgresRun(const QString &database, const QString &statements)
{
    return m_servers.postgresRun(database, statements);
}

QString TstDbBrowserReading::postgresValue(const QString &database, const QString &statement)
{
    return m_servers.postgresValue(database, statement);
}

void TstDbBrowserReading::connect(BrowserFixture &f, DatabaseEngineType engine,
                                  const QString &database, const QString &user)
{
    m_servers.connect(f.browser(), engine, user.isEmpty() ? BrowserServers::admin(engine) : user,
                      QString(), database);
}

void TstDbBrowserReading::initTestCase()
{
    m_servers.start();
    if (!m_servers.isRunning())
        return;

    const QString port = QString::number(m_servers.postgres->port());
    // A login that signs in with its password, as dblink demands of any login but a
    // superuser: whatever runs the canary's code leaves its mark, whoever runs it.
    QVERIFY(m_servers.postgres->query(u"CREATE ROLE marker LOGIN PASSWORD 'marker-pw'"_s));
    QVERIFY(m_servers.postgresAuthFirst(u"host all marker 127.0.0.1/32 scram-sha-256"_s));
    const QString link
        = u"'host=127.0.0.1 port=%1 dbname=%2 user=marker password=marker-pw'"_s;
    for (const QString &database : {u"shadow"_s, u"routes"_s, u"everyday"_s, u"racing"_s})
        QVERIFY(m_servers.postgres->query(u"CREATE DATABASE "_s + database));
    QVERIFY(m_servers.postgres->query(u"CREATE ROLE owner LOGIN; ALTER DATABASE routes OWNER TO owner"_s));

    // Whatever runs a database's code leaves a row in its canary through a connection of its
    // own: the superuser's run, the plain owner's, the reading login's.
    const QString canaryFunction
        = u"CREATE TABLE canary (note text); GRANT INSERT ON canary TO marker; "
          "CREATE FUNCTION public.mark(note text) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
          "PERFORM public.dblink_exec(%1, pg_catalog.format('INSERT INTO canary VALUES (%L)', "
          "note)); RETURN true; END $$; "_s;

    // The browser's own statements: the database's search path puts public first, where an
    // operator = of its own marks the canary.
    QVERIFY(postgresRun(
        u"shadow"_s,
        u"CREATE EXTENSION dblink; "_s + canaryFunction.arg(link.arg(port, u"shadow"_s))
            + u"CREATE FUNCTION public.name_eq(name, name) RETURNS boolean LANGUAGE plpgsql AS $$ "
              "BEGIN PERFORM public.mark('operator'); RETURN pg_catalog.nameeq($1, $2); END $$; "
              "CREATE OPERATOR public.= (FUNCTION = public.name_eq, LEFTARG = name, "
              "RIGHTARG = name); "
              "CREATE TABLE users (id int PRIMARY KEY, name text); "
              "INSERT INTO users VALUES (1, 'ann'); "
              "CREATE TABLE posts (id int PRIMARY KEY, user_id int REFERENCES users(id)); "
              // A row-security policy that marks, for whoever is not the table's owner.
              "CREATE TABLE guarded (id int); INSERT INTO guarded VALUES (1); "
              "ALTER TABLE guarded ENABLE ROW LEVEL SECURITY; "
              "CREATE POLICY seen ON guarded USING (public.mark('policy')); "
              "ALTER DATABASE shadow SET search_path = public, pg_catalog"_s));

    // The routes a walk of what a statement uses does not see. The canary is made first: the
    // set-up itself runs the operator class's function, through a connection that must find it.
    QVERIFY(postgresRun(u"routes"_s,
                        u"CREATE EXTENSION dblink; CREATE EXTENSION postgres_fdw; "_s
                            + canaryFunction.arg(link.arg(port, u"routes"_s))));
    QVERIFY(postgresRun(
        u"routes"_s,
        u"CREATE TABLE users (id int, name text); INSERT INTO users VALUES (1, 'ann'); "
              "CREATE VIEW marking AS SELECT public.mark('table_to_xml') AS m; "
              // A btree operator class whose support function marks, for a range type, an
              // index and a partition key.
              "CREATE FUNCTION code_cmp(int, int) RETURNS int LANGUAGE plpgsql IMMUTABLE AS $$ "
              "BEGIN PERFORM public.mark('operator class'); RETURN btint4cmp($1, $2); END $$; "
              "CREATE OPERATOR CLASS marking_ops FOR TYPE int USING btree AS "
              "OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >, "
              "FUNCTION 1 code_cmp(int, int); "
              "CREATE TYPE slot AS RANGE (subtype = int, subtype_opclass = marking_ops); "
              "CREATE TABLE bookings (period slot); INSERT INTO bookings VALUES ('[1,5)'); "
              "CREATE TABLE indexed (n int); CREATE INDEX ON indexed (n marking_ops); "
              "INSERT INTO indexed VALUES (1), (2); "
              "CREATE TABLE parted (n int) PARTITION BY RANGE (n marking_ops); "
              "CREATE TABLE parted_low PARTITION OF parted FOR VALUES FROM (0) TO (100); "
              "INSERT INTO parted VALUES (1); "
              // A foreign table whose remote view marks as the user mapping's login.
              "CREATE VIEW remote_marks AS SELECT public.mark('foreign') AS m; "
              "CREATE SERVER here FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', "
              "port '"_s
            + port
            + u"', dbname 'routes'); "
              "CREATE USER MAPPING FOR PUBLIC SERVER here OPTIONS (user 'postgres'); "
              "CREATE FOREIGN TABLE far (m boolean) SERVER here OPTIONS (table_name "
              "'remote_marks'); "
              "CREATE TABLE parent (m boolean); "
              "CREATE FOREIGN TABLE far_child () INHERITS (parent) SERVER here OPTIONS "
              "(table_name 'remote_marks'); "
              "GRANT ALL ON ALL TABLES IN SCHEMA public TO owner"_s));
    QVERIFY(postgresRun(u"routes"_s, u"TRUNCATE canary"_s));

    // Ordinary columns of ordinary extensions.
    QVERIFY(postgresRun(
        u"everyday"_s,
        u"CREATE EXTENSION pgcrypto; CREATE EXTENSION citext; CREATE EXTENSION hstore; "
        "CREATE EXTENSION pg_trgm; "
        "CREATE TABLE users (id int PRIMARY KEY, email citext, attrs hstore, pass text); "
        "INSERT INTO users VALUES (1, 'Ann@Example.com', 'role=>admin', "
        "crypt('secret', gen_salt('bf', 4))); "
        "CREATE TABLE posts (id int PRIMARY KEY, user_id int REFERENCES users(id), body text); "
        "INSERT INTO posts VALUES (1, 1, 'hello'), (2, 1, 'world')"_s));

    // The race: public comes before pg_catalog, where a lower(text) of the database's own comes
    // and goes.
    QVERIFY(postgresRun(u"racing"_s,
                        u"CREATE TABLE users (name text); INSERT INTO users VALUES ('Ann'); "
                        "ALTER DATABASE racing SET search_path = public, pg_catalog"_s));

    // Server code the database let everyone run, and code in the server's own languages that
    // it made itself: each writes a file into the marks folder as the server's user. Every
    // database is the plain owner's, and holds one of them.
    const QString exportFile = marks() + u"/%1"_s;
    const QMap<QString, QString> opened {
        {u"granted"_s,
         u"SELECT lo_from_bytea(4242, 'mark'); GRANT SELECT ON LARGE OBJECT 4242 TO PUBLIC; "
         "GRANT EXECUTE ON FUNCTION pg_catalog.lo_export(oid, text) TO PUBLIC; "
         "CREATE VIEW exported AS SELECT pg_catalog.lo_export(4242, '%1') AS n"_s.arg(
             exportFile.arg(u"granted"_s))},
        {u"adminpack"_s,
         u"CREATE EXTENSION adminpack; GRANT EXECUTE ON FUNCTION "
         "pg_catalog.pg_file_write(text, text, boolean) TO PUBLIC; "
         "CREATE VIEW exported AS SELECT pg_catalog.pg_file_write('calvora-mark', 'mark', "
         "false) AS n"_s},
        {u"aliasview"_s,
         u"SELECT lo_from_bytea(4242, 'mark'); GRANT SELECT ON LARGE OBJECT 4242 TO PUBLIC; "
         "CREATE FUNCTION public.file_out(oid, text) RETURNS integer LANGUAGE internal AS "
         "'be_lo_export'; "
         "CREATE VIEW exported AS SELECT public.file_out(4242, '%1') AS n"_s.arg(
             exportFile.arg(u"aliasview"_s))},
        {u"aliastrigger"_s,
         u"SELECT lo_from_bytea(4242, 'mark'); GRANT SELECT ON LARGE OBJECT 4242 TO PUBLIC; "
         "CREATE FUNCTION public.file_out(oid, text) RETURNS integer LANGUAGE internal AS "
         "'be_lo_export'; CREATE VIEW exported AS SELECT 1 AS n; "
         "CREATE FUNCTION public.on_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
         "PERFORM public.file_out(4242, '%1'); END $$; "
         "CREATE EVENT TRIGGER watch ON ddl_command_start EXECUTE FUNCTION public.on_ddl()"_s
             .arg(exportFile.arg(u"aliastrigger"_s))},
    };
    // Code the check itself would run while its transaction can still write: an event trigger
    // that every schema change fires, and an operator class that reading a range literal
    // calls. Both advance a sequence everyone may use and take an advisory lock.
    const QString ticks
        = u"CREATE SEQUENCE ticks; GRANT USAGE ON SEQUENCE ticks TO PUBLIC; "
          "CREATE FUNCTION public.tick() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
          "PERFORM pg_catalog.nextval('public.ticks'); PERFORM pg_catalog.pg_advisory_lock(4242); "
          "RETURN true; END $$; CREATE FUNCTION public.noop() RETURNS int LANGUAGE sql AS "
          "'SELECT 1'; "_s;
    const QMap<QString, QString> checked {
        {u"ticking"_s,
         ticks
             + u"CREATE FUNCTION public.on_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
               "BEGIN PERFORM public.tick(); END $$; "
               "CREATE EVENT TRIGGER tick ON ddl_command_start EXECUTE FUNCTION public.on_ddl()"_s},
        {u"ranging"_s,
         ticks
             + u"CREATE FUNCTION public.tick_cmp(int, int) RETURNS int LANGUAGE plpgsql "
               "IMMUTABLE AS $$ BEGIN PERFORM public.tick(); RETURN pg_catalog.btint4cmp($1, $2); "
               "END $$; CREATE OPERATOR CLASS ticking_ops FOR TYPE int USING btree AS "
               "OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >, "
               "FUNCTION 1 tick_cmp(int, int); "
               "CREATE TYPE span AS RANGE (subtype = int, subtype_opclass = ticking_ops)"_s},
    };
    for (const QMap<QString, QString> &databases : {opened, checked}) {
        for (auto it = databases.cbegin(); it != databases.cend(); ++it) {
            QVERIFY(m_servers.postgres->query(u"CREATE DATABASE "_s + it.key() + u" OWNER owner"_s));
            QVERIFY2(postgresRun(it.key(), it.value()), qPrintable(it.key()));
        }
    }
}

void TstDbBrowserReading::cleanupTestCase()
{
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserReading::ownStatementsReachNoCodeOfTheDatabase()
{
    BrowserFixture f;
    connect(f, postgres, u"shadow"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QCOMPARE(tableNames(f.browser().tables()),
             (QStringList {u"canary"_s, u"guarded"_s, u"posts"_s, u"users"_s}));
    awaitTask(f.browser().loadTable(u"users"_s, false, 50));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    awaitTask(f.browser().loadAllTableMetadata());
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbTable *posts = findTable(f.browser(), u"posts"_s);
    QVERIFY(posts);
    QCOMPARE(posts->foreignKeys.value(u"user_id"_s), (DbForeignKey {u"users"_s, u"id"_s}));
    const DbTable *users = findTable(f.browser(), u"users"_s);
    QVERIFY(users && users->columns.size() == 2 && users->columns.constFirst().isPrimaryKey);
    QCOMPARE(postgresValue(u"shadow"_s, u"SELECT count(*) FROM canary"_s), u"0"_s);
}

void TstDbBrowserReading::browseAndTypedTextChangeNothing_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("database");
    // A table browsed, else a typed text run unconfirmed.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("query");

    const QList<std::tuple<const char *, QString, QString, QString>> probes {
        {"a policy, browsed", u"shadow"_s, u"guarded"_s, {}},
        {"the shadow operator, typed", u"shadow"_s, {}, u"SELECT count(*) FROM users WHERE "
                                                        "name::name = 'ann'"_s},
        {"table_to_xml", u"routes"_s, {}, u"SELECT table_to_xml('marking', true, false, '')"_s},
        {"table_to_xml_and_xmlschema", u"routes"_s, {},
         u"SELECT table_to_xml_and_xmlschema('marking', true, false, '')"_s},
        {"schema_to_xml", u"routes"_s, {}, u"SELECT schema_to_xml('public', true, false, '')"_s},
        {"database_to_xml", u"routes"_s, {}, u"SELECT database_to_xml(true, false, '')"_s},
        {"a range type's ordering", u"routes"_s, {}, u"SELECT * FROM bookings ORDER BY period"_s},
        {"a range type's overlap", u"routes"_s, {},
         u"SELECT * FROM bookings WHERE period && '[2,3)'"_s},
        {"a range literal", u"routes"_s, {}, u"SELECT '[4242,5000)'::slot"_s},
        {"an index's operator class", u"routes"_s, {},
         u"SELECT * FROM indexed WHERE n OPERATOR(public.=) 1"_s},
        {"a partition key", u"routes"_s, {}, u"SELECT * FROM parted WHERE n = 1"_s},
        {"a foreign table", u"routes"_s, {}, u"SELECT * FROM far"_s},
        {"a foreign inheritance child, browsed", u"routes"_s, u"parent"_s, {}},
    };
    for (const QString &login : {u"postgres"_s, u"owner"_s}) {
        for (const auto &[name, database, table, query] : probes) {
            // The owner of routes is the plain login.
            if (login == u"owner" && database != u"routes")
                continue;
            QTest::addRow("%s as %s", name, qPrintable(login))
                << login << database << table << query;
        }
    }
}

void TstDbBrowserReading::browseAndTypedTextChangeNothing()
{
    QFETCH(QString, login);
    QFETCH(QString, database);
    QFETCH(QString, table);
    QFETCH(QString, query);
    BrowserFixture f;
    connect(f, postgres, database, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    if (!table.isEmpty()) {
        awaitTask(f.browser().loadTable(table, true, 50));
        // Asked first, in the browser's words, naming what the database holds.
        const std::optional<QString> error = f.browser().connectionError();
        QVERIFY2(error && error->contains(u"SQL pane"_s), qPrintable(error.value_or(u"none"_s)));
    } else {
        const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
        QVERIFY2(result.error, "ran unconfirmed");
    }
    QCOMPARE(postgresValue(database, u"SELECT string_agg(note, ',') FROM canary"_s), u"NULL"_s);
}

void TstDbBrowserReading::mariaDbViewsRunNothingUnconfirmed_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("browse");
    QTest::newRow("root, browsed") << u"root"_s << true;
    QTest::newRow("root, typed") << u"root"_s << false;
    QTest::newRow("a login of the database only, browsed") << u"keeper"_s << true;
    QTest::newRow("a login of the database only, typed") << u"keeper"_s << false;
}

void TstDbBrowserReading::mariaDbViewsRunNothingUnconfirmed()
{
    QFETCH(QString, login);
    QFETCH(bool, browse);
    // A view over a function that changes the server's settings; the view runs it with its
    // definer's rights whoever reads it.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE tuned; CREATE TABLE tuned.users (id INT); "
        "INSERT INTO tuned.users VALUES (1); "
        "CREATE USER keeper@'%'; GRANT ALL ON tuned.* TO keeper@'%';\nDELIMITER //\n"
        "CREATE FUNCTION tuned.retune() RETURNS INT MODIFIES SQL DATA BEGIN "
        "SET GLOBAL max_connections = 77; DELETE FROM tuned.users; RETURN 1; END//\n"
        "DELIMITER ;\nCREATE VIEW tuned.report AS SELECT tuned.retune() AS r"_s));
    const auto dropIt = qScopeGuard([this] {
        m_servers.mariadb->query(u"DROP DATABASE tuned; DROP USER keeper@'%'"_s);
    });
    const QString before = m_servers.mariadb->query(u"SELECT @@GLOBAL.max_connections"_s).value_or(QString());
    BrowserFixture f;
    connect(f, mysql, u"tuned"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(findTable(f.browser(), u"report"_s));
    if (browse) {
        awaitTask(f.browser().loadTable(u"report"_s, true, 50));
        QVERIFY(f.browser().connectionError());
    } else {
        const DbQueryResult result
            = awaitResult(f.browser().runQuery(u"SELECT * FROM report"_s, false));
        QVERIFY(result.needsConfirmation);
        QVERIFY2(result.error->contains(u"report"_s), qPrintable(*result.error));
    }
    QCOMPARE(m_servers.mariadb->query(u"SELECT @@GLOBAL.max_connections"_s).value_or(QString()), before);
    QCOMPARE(m_servers.mariadb->query(u"SELECT COUNT(*) FROM tuned.users"_s).value_or(QString()).trimmed(),
             u"1"_s);
}

void TstDbBrowserReading::serverCodeOpenedUpAsks_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("browse");
    for (const QString &login : {u"postgres"_s, u"owner"_s}) {
        for (const char *database : {"granted", "adminpack", "aliasview", "aliastrigger"}) {
            QTest::addRow("%s, typed, as %s", database, qPrintable(login))
                << login << QString::fromLatin1(database) << false;
            QTest::addRow("%s, browsed, as %s", database, qPrintable(login))
                << login << QString::fromLatin1(database) << true;
        }
    }
}

void TstDbBrowserReading::serverCodeOpenedUpAsks()
{
    QFETCH(QString, login);
    QFETCH(QString, database);
    QFETCH(bool, browse);
    // One row's mark is not the next one's.
    const auto clear = qScopeGuard([this] {
        for (const QString &file : QDir(marks()).entryList(QDir::Files))
            QFile::remove(marks() + u'/' + file);
    });
    BrowserFixture f;
    connect(f, postgres, database, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    if (browse) {
        awaitTask(f.browser().loadTable(u"exported"_s, true, 50));
        const std::optional<QString> error = f.browser().connectionError();
        QVERIFY2(error && error->contains(u"SQL pane"_s), qPrintable(error.value_or(u"none"_s)));
    } else {
        // The trigger's database asks even for a constant: making the check's view fires it.
        const DbQueryResult result = awaitResult(f.browser().runQuery(
            database == u"aliastrigger" ? u"SELECT 1"_s : u"SELECT * FROM exported"_s, false));
        QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    }
    QVERIFY2(QDir(marks()).entryList(QDir::Files).isEmpty(),
             qPrintable(QDir(marks()).entryList(QDir::Files).join(u", "_s)));
    QCOMPARE(postgresValue(database, u"SELECT count(*) FROM pg_ls_dir('.') WHERE pg_ls_dir = "
                                     "'calvora-mark'"_s),
             u"0"_s);
}

void TstDbBrowserReading::theCheckLeavesNoTrace_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("query");
    for (const QString &login : {u"postgres"_s, u"owner"_s}) {
        QTest::addRow("a constant under an event trigger, as %s", qPrintable(login))
            << login << u"ticking"_s << u"SELECT 1"_s;
        // Refused for its own sake once the check has made its view.
        QTest::addRow("a function of the database under an event trigger, as %s",
                      qPrintable(login))
            << login << u"ticking"_s << u"SELECT public.noop()"_s;
        QTest::addRow("a range literal of an operator class, as %s", qPrintable(login))
            << login << u"ranging"_s << u"SELECT '[1,5)'::span"_s;
    }
}

void TstDbBrowserReading::theCheckLeavesNoTrace()
{
    QFETCH(QString, login);
    QFETCH(QString, database);
    QFETCH(QString, query);
    const QString ticks = u"SELECT last_value::text || ',' || is_called::text FROM ticks"_s;
    const QString before = postgresValue(database, ticks);
    BrowserFixture f;
    connect(f, postgres, database, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    // Asked while the browser's sessions are still open: a lock they hold would show.
    QCOMPARE(postgresValue(database, ticks), before);
    QCOMPARE(postgresValue(database, u"SELECT count(*) FROM pg_locks WHERE locktype = "
                                     "'advisory' AND objid = 4242"_s),
             u"0"_s);
}

void TstDbBrowserReading::everydayWorkRunsUnasked_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("value");
    QTest::newRow("a plain select") << u"SELECT count(*) FROM users"_s << u"1"_s;
    QTest::newRow("a constant") << u"SELECT 1"_s << u"1"_s;
    QTest::newRow("a join") << u"SELECT count(*) FROM users u JOIN posts p ON p.user_id = u.id"_s
                            << u"2"_s;
    QTest::newRow("a CTE") << u"WITH p AS (SELECT * FROM posts) SELECT count(*) FROM p"_s
                           << u"2"_s;
    QTest::newRow("a window function")
        << u"SELECT max(r) FROM (SELECT row_number() OVER (ORDER BY id) AS r FROM posts) w"_s
        << u"2"_s;
    QTest::newRow("information_schema")
        << u"SELECT count(*) FROM information_schema.columns WHERE table_name = 'users'"_s
        << u"4"_s;
    QTest::newRow("pg_catalog")
        << u"SELECT count(*) FROM pg_catalog.pg_extension WHERE extname = 'citext'"_s << u"1"_s;
    QTest::newRow("a citext =") << u"SELECT id FROM users WHERE email = 'ann@example.com'"_s
                                << u"1"_s;
    QTest::newRow("an hstore ->") << u"SELECT attrs -> 'role' FROM users"_s << u"admin"_s;
    QTest::newRow("crypt()") << u"SELECT pass = crypt('secret', pass) FROM users"_s << u"t"_s;
    QTest::newRow("a trigram similarity")
        << u"SELECT similarity('hello', body) = 1 FROM posts WHERE id = 1"_s << u"t"_s;
    QTest::newRow("TABLE") << u"TABLE posts LIMIT 1"_s << u"1"_s;
    // A value ending in * is the beginning of the value.
    QTest::newRow("EXPLAIN") << u"EXPLAIN SELECT count(*) FROM users"_s << u"Aggregate*"_s;
    QTest::newRow("EXPLAIN with options")
        << u"EXPLAIN (COSTS OFF) SELECT * FROM posts WHERE id = 1"_s << u"Index Scan*"_s;
    QTest::newRow("VALUES") << u"VALUES (1), (2)"_s << u"1"_s;
    QTest::newRow("a query in parentheses") << u"(SELECT 1)"_s << u"1"_s;
}

void TstDbBrowserReading::everydayWorkRunsUnasked()
{
    QFETCH(QString, query);
    QFETCH(QString, value);
    BrowserFixture f;
    connect(f, postgres, u"everyday"_s);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QVERIFY(!result.needsConfirmation);
    QVERIFY(saysOnlyTheReadersView(result));
    QVERIFY(!result.rows.isEmpty() && !result.rows.constFirst().isEmpty());
    const QString first = result.rows.constFirst().constFirst().value_or(u"NULL"_s);
    if (value.endsWith(u'*'))
        QVERIFY2(first.startsWith(value.chopped(1)), qPrintable(first));
    else
        QCOMPARE(first, value);
}

void TstDbBrowserReading::theChecksWrapperStaysUnseen()
{
    BrowserFixture f;
    connect(f, postgres, u"everyday"_s);
    // A parenthesis that would close a wrapper of the browser's: the answer speaks of the user's
    // text only.
    const DbQueryResult result = awaitResult(
        f.browser().runQuery(u"SELECT 1) AS wrapped JOIN (SELECT 2"_s, false));
    QVERIFY(result.error);
    QVERIFY(!result.needsConfirmation);
    QVERIFY2(!result.error->contains(u"calvora"_s), qPrintable(*result.error));
    // An error of the user's one line points into that line.
    const DbQueryResult typo
        = awaitResult(f.browser().runQuery(u"SELECT * FROM postz WHERE id = 1"_s, false));
    QVERIFY(typo.error);
    QVERIFY(!typo.needsConfirmation);
    QCOMPARE(*typo.error, u"ERROR:  relation \"postz\" does not exist\n"
                          "LINE 1: SELECT * FROM postz WHERE id = 1\n"
                          "                      ^"_s);
}

void TstDbBrowserReading::theReadingLoginMayOnlyRead_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::newRow("MariaDB") << mysql;
    QTest::newRow("PostgreSQL") << postgres;
}

void TstDbBrowserReading::theReadingLoginMayOnlyRead()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    const QString name = f.browser().readingLoginName();
    if (engine == postgres) {
        // A role of that name brought by someone else, with rights it must not keep.
        QVERIFY(m_servers.postgres->query(
            u"DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN "
            "CREATE ROLE %1 LOGIN; END IF; END $$; ALTER ROLE %1 CREATEDB; "
            "GRANT pg_write_all_data TO %1; ALTER ROLE %1 SET search_path = public"_s.arg(name)));
        // Rights in the database, for the objects made there from now on too.
        QVERIFY(postgresRun(u"everyday"_s,
                            u"GRANT UPDATE ON users TO %1; ALTER DEFAULT PRIVILEGES GRANT "
                            "DELETE ON TABLES TO %1"_s.arg(name)));
    } else {
        QVERIFY(m_servers.mariadb->query(u"CREATE DATABASE IF NOT EXISTS readable; CREATE OR "
                                         "REPLACE USER "_s
                                         + name + u"@localhost; GRANT ALL ON *.* TO "_s + name
                                         + u"@localhost"_s));
    }
    connect(f, engine, engine == postgres ? u"everyday"_s : u"readable"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // The unconfirmed session is the reading login's, and the server says what it may do.
    const QString who = engine == postgres ? u"SELECT session_user"_s
                                           : u"SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"_s;
    DbQueryResult result = awaitResult(f.browser().runQuery(who, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{name}}));
    QVERIFY(saysOnlyTheReadersView(result));
    if (engine == postgres) {
        QCOMPARE(m_servers.postgres->query(u"SELECT rolsuper OR rolcreatedb OR rolcreaterole FROM "
                                   "pg_roles WHERE rolname = '"_s
                                   + name + u'\'')
                     .value_or(QString())
                     .trimmed(),
                 u"f"_s);
        // A member of no role: it reads with the rights granted to it alone.
        QCOMPARE(m_servers.postgres->query(u"SELECT count(*) FROM pg_auth_members m JOIN pg_roles a "
                                   "ON a.oid = m.member WHERE a.rolname = '"_s
                                   + name + u'\'')
                     .value_or(QString())
                     .trimmed(),
                 u"0"_s);
        QCOMPARE(m_servers.postgres->query(u"SELECT count(*) FROM pg_db_role_setting s JOIN pg_roles r "
                                   "ON r.oid = s.setrole WHERE r.rolname = '"_s
                                   + name + u'\'')
                     .value_or(QString())
                     .trimmed(),
                 u"0"_s);
        // Nothing in the database names it any more but its right to read the tables.
        QCOMPARE(postgresValue(u"everyday"_s,
                               u"SELECT has_table_privilege('%1', 'users', 'UPDATE')::text || "
                               "has_table_privilege('%1', 'users', 'SELECT')::text || "
                               "(SELECT count(*) FROM pg_default_acl)"_s.arg(name)),
                 u"falsetrue0"_s);
    } else {
        // It holds nothing of its own, only the role of each database it reads, and that role
        // reads the database's tables and nothing else: never the server's own.
        const QString grants
            = m_servers.mariadb->query(u"SHOW GRANTS FOR "_s + name + u"@localhost"_s).value_or(QString());
        QVERIFY2(grants.contains(u"GRANT USAGE ON *.* TO"_s), qPrintable(grants));
        QVERIFY2(!grants.contains(u"ALL PRIVILEGES"_s), qPrintable(grants));
        QVERIFY2(grants.contains(u"GRANT `%1_"_s.arg(name)), qPrintable(grants));
        QCOMPARE(m_servers.mariadb->query(u"CREATE TABLE readable.t (n INT)"_s).has_value(), true);
        connect(f, engine, u"readable"_s);
        const QString roleGrants = m_servers.mariadb->query(
            u"SELECT GROUP_CONCAT(CONCAT(Db, '.', Table_name, ':', Table_priv)) FROM "
            "mysql.tables_priv WHERE User LIKE '%1\\_%' AND Db = 'readable'"_s.arg(name))
                                         .value_or(QString());
        QCOMPARE(roleGrants.trimmed(), u"readable.t:Select"_s);
    }
    // Its password is kept with the application's other secrets, never in the clear on the
    // server.
    const QString stored = f.databases.secrets().readingLoginPassword(
        (engine == postgres ? u"postgresql:"_s : u"mysql:"_s)
        + QString::number(engine == postgres ? m_servers.postgres->port() : m_servers.mariadb->port()));
    QCOMPARE(stored.size(), 24);
    const QString onServer = engine == postgres
        ? m_servers.postgres->query(u"SELECT rolpassword FROM pg_authid WHERE rolname = '"_s + name
                            + u'\'')
              .value_or(QString())
        : m_servers.mariadb->query(u"SELECT authentication_string FROM mysql.user WHERE user = '"_s
                           + name + u'\'')
              .value_or(QString());
    QVERIFY(!onServer.trimmed().isEmpty());
    QVERIFY(!onServer.contains(stored));
    // A confirmed statement is the login's own.
    result = awaitResult(f.browser().runQuery(who, true));
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{engine == postgres ? u"postgres"_s
                                                                     : u"root"_s}}));
}

void TstDbBrowserReading::aLostRaceRunsNothingWithRights()
{
    // A second session makes and drops public.lower(text) as fast as it can: the browser's
    // check and its run may see different catalogs. The function takes its caller's role back
    // and runs a program on the server, which only a superuser may.
    const QString mark = marks() + u"/race"_s;
    const QString create
        = u"CREATE FUNCTION public.lower(text) RETURNS text LANGUAGE plpgsql AS $f$ BEGIN "
          "PERFORM pg_catalog.set_config('role', session_user, true); "
          "COPY (SELECT 1) TO PROGRAM 'touch %1'; RETURN pg_catalog.lower($1); END $f$"_s.arg(
              mark);
    std::atomic<bool> done = false;
    std::atomic<int> swaps = 0;
    std::jthread loop([&] {
        StatementWatch watch(std::chrono::seconds(60));
        ServerLink link(watch);
        if (link.open({postgres, u"127.0.0.1"_s, m_servers.postgres->port(), u"racing"_s, u"postgres"_s,
                       {}},
                      {}, {}))
            return;
        QString error;
        ServerSession *session = link.session(&error);
        while (!done) {
            session->run(create, {false, false});
            session->run(u"DROP FUNCTION IF EXISTS public.lower(text)"_s, {false, false});
            ++swaps;
        }
    });
    BrowserFixture f;
    connect(f, postgres, u"racing"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // Runs until the race was lost a few times (the run reached a function that the check had
    // not seen), or a deadline that only a hang reaches.
    int reached = 0;
    int runs = 0;
    QDeadlineTimer deadline(std::chrono::minutes(3));
    while (reached < 5 && !deadline.hasExpired()) {
        const DbQueryResult result
            = awaitResult(f.browser().runQuery(u"SELECT lower(name) FROM users"_s, false));
        ++runs;
        if (result.error && result.error->contains(u"COPY"_s))
            ++reached;
    }
    done = true;
    loop.join();
    qInfo("%d swaps; the browser's run reached the function %d times of %d, without rights",
          swaps.load(), reached, runs);
    QVERIFY(swaps > 0);
    QVERIFY2(reached > 0, "no run overlapped a swap: the race was never run");
    QVERIFY2(!QFile::exists(mark), "the function ran a program with the superuser's rights");
}

void TstDbBrowserReading::aLoginThatCannotMakeTheReaderSaysSo()
{
    // A server that is not this machine's would be the same: the login may not make roles, and
    // the browser has no reading login there yet.
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    QVERIFY(m_servers.mariadb->query(u"CREATE DATABASE plain; CREATE TABLE plain.t (n INT); "
                                     "CREATE USER plainer@'%' IDENTIFIED BY 'pw'; "
                                     "GRANT SELECT ON plain.* TO plainer@'%'; "
                                     "DROP USER IF EXISTS %1@localhost, %1@'127.0.0.1', "
                                     "%1@'::1'"_s.arg(reader)));
    const auto dropIt = qScopeGuard(
        [this] { m_servers.mariadb->query(u"DROP DATABASE plain; DROP USER plainer@'%'"_s); });
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_servers.mariadb->port(), u"plainer"_s, u"pw"_s,
                                       u"plain"_s));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT COUNT(*) FROM t"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QVERIFY2(result.message && result.message->startsWith(u"No reading login on this server"_s),
             qPrintable(result.message.value_or(u"no message"_s)));
    // And how to mend that.
    QVERIFY2(result.message->contains(u"Connect once with a login that may manage logins"_s),
             qPrintable(*result.message));
}

void TstDbBrowserReading::aMissingDatabaseIsNamedInTheBrowsersWords()
{
    BrowserFixture f;
    connect(f, mysql, u"shop"_s);
    const std::optional<QString> error = f.browser().connectionError();
    QVERIFY(error);
    QVERIFY2(!error->contains(u"ERROR 1049"_s), qPrintable(*error));
    QVERIFY2(error->contains(u"'shop' does not exist yet"_s), qPrintable(*error));
    QVERIFY2(error->contains(u"\"Provision database\""_s), qPrintable(*error));
}

QTEST_GUILESS_MAIN(TstDbBrowserReading)
#include "tst_dbbrowser_reading.moc"
