// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser reads with, against real MariaDB and PostgreSQL servers that the test starts
// on free ports on 127.0.0.1: a login that may do more than its own databases allow never runs
// unconfirmed text without the reading login; the reading login's rights are the server's
// word, read whole and again at every sign-in; it reads no more than the login it stands in for,
// and never the credential store; and where row security hides rows from it, it says so.
#include "browserfixture.h"
#include "browserservers.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;

} // namespace

class TstDbBrowserRights : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void aLoginBeyondItsDatabasesAsksWithoutTheReader_data();
    void aLoginBeyondItsDatabasesAsksWithoutTheReader();
    void anOwnerCannotSwitchTheReaderOff();
    void whatTheReaderOwnsIsTakenBackBeforeItReads_data();
    void whatTheReaderOwnsIsTakenBackBeforeItReads();
    void theReadersRolesAreReadWhole();
    void aReopenedReadingSessionIsCheckedAgain_data();
    void aReopenedReadingSessionIsCheckedAgain();
    void theReaderNeverReadsMoreThanTheLogin_data();
    void theReaderNeverReadsMoreThanTheLogin();
    void rowSecurityHidingRowsSaysSo();
    void aGrantToEveryLoginIsNamed();
    void aLapsedReaderIsMendedAndNamed();
    void theCheckOutlivesTheSessionsPreparedStatements();
    void aLoginBeyondItsDatabasesIsToldOfTheNarrowerReading_data();
    void aLoginBeyondItsDatabasesIsToldOfTheNarrowerReading();

private:
    void connect(BrowserFixture &f, DatabaseEngineType engine, const QString &database,
                 const QString &user);
    QString mariaDbValue(const QString &statement) const
    {
        return m_servers.mariadb->query(statement).value_or(u"(failed)"_s).trimmed();
    }

    BrowserServers m_servers;
};

void TstDbBrowserRights::connect(BrowserFixture &f, DatabaseEngineType engine,
                                 const QString &database, const QString &user)
{
    // A login that may not make the reading login signs it in with the password it was given
    // last: the administrator's connect of the same browser makes it first.
    const QString admin = BrowserServers::admin(engine);
    if (user != admin)
        connect(f, engine, database, admin);
    m_servers.connect(f.browser(), engine, user, QString(), database);
}

void TstDbBrowserRights::initTestCase()
{
    m_servers.start();
    if (!m_servers.isRunning())
        return;
    // Logins beyond their databases (a superuser is the server's own), a plain owner, and a
    // database whose code runs a program on the server where it can.
    QVERIFY(m_servers.postgres->query(
        u"CREATE ROLE owner LOGIN; CREATE ROLE roleman LOGIN CREATEROLE; "
        "CREATE ROLE filer LOGIN IN ROLE pg_execute_server_program"_s));
    QVERIFY(m_servers.postgres->query(u"CREATE DATABASE shop OWNER owner"_s));
    QVERIFY(m_servers.postgresRun(
        u"shop"_s,
        u"CREATE TABLE users (id int, name text); INSERT INTO users VALUES (1, 'ann'); "
        "ALTER TABLE users OWNER TO owner; "
        "CREATE FUNCTION public.ran() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "PERFORM pg_catalog.set_config('role', session_user, true); "
        "COPY (SELECT 1) TO PROGRAM 'touch %1/program'; RETURN true; END $$; "
        "ALTER FUNCTION public.ran() OWNER TO owner; "
        // The superuser's own table in the owner's database, which the owner may not read.
        "CREATE TABLE secret (v text); INSERT INTO secret VALUES ('hidden'); "
        // Row security whose policy lets no reading login see a row.
        "CREATE TABLE notes (v text); INSERT INTO notes VALUES ('a'), ('b'), ('c'); "
        "ALTER TABLE notes OWNER TO owner; ALTER TABLE notes ENABLE ROW LEVEL SECURITY; "
        "CREATE POLICY mine ON notes USING (current_user = 'owner')"_s.arg(
            m_servers.marks->path())));
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE shop; CREATE TABLE shop.users (id INT); INSERT INTO shop.users VALUES "
        "(1); CREATE USER keeper@'%'; GRANT ALL ON shop.* TO keeper@'%'"_s));
}

void TstDbBrowserRights::cleanupTestCase()
{
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserRights::aLoginBeyondItsDatabasesAsksWithoutTheReader_data()
{
    QTest::addColumn<QString>("login");
    // What the notice says the login may do; empty for a login confined to its databases,
    // which runs unconfirmed text with its own rights.
    QTest::addColumn<QString>("beyond");
    QTest::newRow("a superuser") << u"postgres"_s << u"is a superuser"_s;
    QTest::newRow("a login that manages roles") << u"roleman"_s << u"may manage roles"_s;
    QTest::newRow("a login that runs programs")
        << u"filer"_s << u"may act as pg_execute_server_program"_s;
    // A login confined to its databases reads with its own rights: no reading login is missed.
    QTest::newRow("the database's owner") << u"owner"_s << QString();
}

void TstDbBrowserRights::aLoginBeyondItsDatabasesAsksWithoutTheReader()
{
    QFETCH(QString, login);
    QFETCH(QString, beyond);
    // The server refuses the reading login's sign-in.
    BrowserFixture f;
    const QString refusal
        = u"host all %1 127.0.0.1/32 reject"_s.arg(f.browser().readingLoginName());
    QVERIFY(m_servers.postgresAuthFirst(refusal));
    const auto restore = qScopeGuard([&] { QVERIFY(m_servers.postgresAuthDrop(refusal)); });
    connect(f, postgres, u"shop"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    // The browser's own catalog reads go on.
    QCOMPARE(tableNames(f.browser().tables()),
             (QStringList {u"notes"_s, u"secret"_s, u"users"_s}));
    awaitTask(f.browser().loadTable(u"users"_s, false, 50));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QCOMPARE(findTable(f.browser(), u"users"_s)->columns.size(), 2);

    const DbQueryResult constant = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    const DbQueryResult program
        = awaitResult(f.browser().runQuery(u"SELECT public.ran()"_s, false));
    awaitTask(f.browser().loadTable(u"users"_s, true, 50));
    const std::optional<QString> browsed = f.browser().connectionError();
    if (beyond.isEmpty()) {
        QCOMPARE(constant.error, std::nullopt);
        QCOMPARE(constant.message, std::nullopt);
        QCOMPARE(browsed, std::nullopt);
    } else {
        for (const DbQueryResult &result : {constant, program}) {
            QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
            QVERIFY2(result.error->contains(beyond), qPrintable(*result.error));
            QVERIFY2(result.error->contains(u"could not sign in"_s), qPrintable(*result.error));
        }
        QVERIFY2(browsed && browsed->contains(beyond) && browsed->contains(u"SQL pane"_s),
                 qPrintable(browsed.value_or(u"browsed"_s)));
    }
    QVERIFY2(!QFile::exists(m_servers.marks->filePath(u"program"_s)), "a program ran");
}

void TstDbBrowserRights::anOwnerCannotSwitchTheReaderOff()
{
    // The owner takes everyone's right to connect to its database: the superuser's connect
    // still reads with the reading login.
    QVERIFY(m_servers.postgres->query(u"CREATE DATABASE closed OWNER owner"_s));
    QVERIFY(m_servers.postgresRun(u"closed"_s,
                                  u"SET ROLE owner; REVOKE CONNECT, TEMPORARY ON DATABASE closed "
                                  "FROM PUBLIC"_s));
    BrowserFixture f;
    connect(f, postgres, u"closed"_s, u"postgres"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT session_user"_s, false));
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{f.browser().readingLoginName()}}));
    QVERIFY2(result.message && result.message->contains(u"reading login"_s)
                 && !result.message->contains(u"No reading login"_s),
             qPrintable(result.message.value_or(u"no message"_s)));
}

void TstDbBrowserRights::whatTheReaderOwnsIsTakenBackBeforeItReads_data()
{
    QTest::addColumn<bool>("eventTrigger");
    // The table passes to the connecting login, and the reading login reads again.
    QTest::newRow("a plain database") << false;
    // Taking it back would fire the database's event trigger with the reading login's rights:
    // nothing is taken back, and every query asks until the owner clears it.
    QTest::newRow("a database with an event trigger") << true;
}

void TstDbBrowserRights::whatTheReaderOwnsIsTakenBackBeforeItReads()
{
    QFETCH(bool, eventTrigger);
    QVERIFY(m_servers.postgres->query(u"CREATE DATABASE planted"_s));
    const auto drop = qScopeGuard([this] {
        QVERIFY(m_servers.postgres->query(u"DROP DATABASE planted WITH (FORCE)"_s));
    });
    // The reading login exists once a login that may make it has connected.
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    connect(f, postgres, u"planted"_s, u"postgres"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(m_servers.postgresRun(
        u"planted"_s,
        u"CREATE TABLE given (v text); INSERT INTO given VALUES ('x'); ALTER TABLE given OWNER TO "_s
            + reader
            + (eventTrigger ? u"; CREATE FUNCTION public.noted() RETURNS event_trigger LANGUAGE "
                              "plpgsql AS $$ BEGIN END $$; CREATE EVENT TRIGGER noting ON "
                              "ddl_command_start EXECUTE FUNCTION public.noted()"_s
                            : QString())));

    connect(f, postgres, u"planted"_s, u"postgres"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult read = awaitResult(f.browser().runQuery(u"SELECT session_user"_s, false));
    const DbQueryResult owner = awaitResult(f.browser().runQuery(
        u"SELECT tableowner FROM pg_tables WHERE tablename = 'given'"_s, true));
    QCOMPARE(owner.error, std::nullopt);
    if (eventTrigger) {
        QVERIFY2(read.needsConfirmation, qPrintable(read.error.value_or(u"ran"_s)));
        QCOMPARE(owner.rows, (QList<QList<DbValue>> {{reader}}));
    } else {
        QCOMPARE(read.error, std::nullopt);
        QCOMPARE(read.rows, (QList<QList<DbValue>> {{reader}}));
        QCOMPARE(owner.rows, (QList<QList<DbValue>> {{u"postgres"_s}}));
    }
}

void TstDbBrowserRights::theReadersRolesAreReadWhole()
{
    // A role given to the reading login may itself act as the superuser.
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    connect(f, postgres, u"shop"_s, u"postgres"_s);
    QVERIFY(m_servers.postgres->query(u"CREATE ROLE middle IN ROLE postgres; GRANT middle TO "_s
                                      + reader));
    const auto revoke = qScopeGuard(
        [this] { QVERIFY(m_servers.postgres->query(u"DROP ROLE middle"_s)); });
    QVERIFY(m_servers.postgres->query(
        u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '"_s + reader
        + u'\''));
    const DbQueryResult result = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY2(result.error->contains(u"may act as middle, postgres"_s), qPrintable(*result.error));
}

void TstDbBrowserRights::aReopenedReadingSessionIsCheckedAgain_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::newRow("MariaDB") << mysql;
    QTest::newRow("PostgreSQL") << postgres;
}

void TstDbBrowserRights::aReopenedReadingSessionIsCheckedAgain()
{
    QFETCH(DatabaseEngineType, engine);
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    connect(f, engine, u"shop"_s, engine == mysql ? u"root"_s : u"postgres"_s);
    QCOMPARE(awaitResult(f.browser().runQuery(u"SELECT 1"_s, false)).error, std::nullopt);
    // Rights given to the reading login while the browser is connected, and its session ended:
    // the next run opens it anew.
    const QStringList accounts {reader + u"@localhost"_s, reader + u"@'127.0.0.1'"_s,
                                reader + u"@'::1'"_s};
    if (engine == mysql) {
        QVERIFY(m_servers.mariadb->query(u"GRANT ALL ON *.* TO "_s + accounts.join(u", "_s)));
        QVERIFY(m_servers.mariadb->query(
            u"SELECT CONCAT('KILL ', ID) FROM information_schema.PROCESSLIST WHERE USER = '"_s
            + reader + u"' INTO @kill; EXECUTE IMMEDIATE @kill"_s));
    } else {
        QVERIFY(m_servers.postgres->query(u"GRANT postgres TO "_s + reader));
        QVERIFY(m_servers.postgres->query(
            u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '"_s + reader
            + u'\''));
    }
    const auto revoke = qScopeGuard([&] {
        if (engine == mysql)
            m_servers.mariadb->query(u"REVOKE ALL ON *.* FROM "_s + accounts.join(u", "_s));
        else
            m_servers.postgres->query(u"REVOKE postgres FROM "_s + reader);
    });
    const DbQueryResult result = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
}

void TstDbBrowserRights::theReaderNeverReadsMoreThanTheLogin_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("query");
    // Empty when it runs unasked.
    QTest::addColumn<QString>("refusal");

    for (const QString &login : {u"postgres"_s, u"owner"_s}) {
        const QByteArray as = login.toUtf8();
        // The reading login is refused them and asks; the owner is refused them itself.
        const QString store = login == u"owner" ? u"permission denied"_s : u"credential store"_s;
        QTest::addRow("the logins' verifiers, as %s", as.constData())
            << postgres << login << u"SELECT rolname, rolpassword FROM pg_authid"_s << store;
        QTest::addRow("the view of them, as %s", as.constData())
            << postgres << login << u"SELECT passwd FROM pg_shadow"_s
            << (login == u"owner" ? store : u"pg_shadow is a view"_s);
        QTest::addRow("the logins' names, as %s", as.constData())
            << postgres << login << u"SELECT count(*) > 0 FROM pg_roles"_s << QString();
    }
    QTest::newRow("a table the owner may not read, as postgres")
        << postgres << u"postgres"_s << u"SELECT v FROM secret"_s << QString();
    // The owner reads with its own rights, which the server holds it to.
    QTest::newRow("a table the owner may not read, as owner")
        << postgres << u"owner"_s << u"SELECT v FROM secret"_s
        << u"permission denied for table secret"_s;
    QTest::newRow("beside one it may, as owner")
        << postgres << u"owner"_s << u"SELECT count(*) FROM users, secret"_s
        << u"permission denied for table secret"_s;
    // MariaDB's server refuses them: the reading login reads the database connected to only.
    for (const QString &login : {u"root"_s, u"keeper"_s}) {
        QTest::addRow("the logins' hashes, as %s", qPrintable(login))
            << mysql << login << u"SELECT authentication_string FROM mysql.user"_s
            << u"denied"_s;
        QTest::addRow("the global privileges, as %s", qPrintable(login))
            << mysql << login << u"SELECT Priv FROM mysql.global_priv"_s << u"denied"_s;
    }
}

void TstDbBrowserRights::theReaderNeverReadsMoreThanTheLogin()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, login);
    QFETCH(QString, query);
    QFETCH(QString, refusal);
    BrowserFixture f;
    connect(f, engine, u"shop"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
    if (refusal.isEmpty()) {
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.rows.size(), 1);
        // Read by the reading login: nothing is said of another.
        QVERIFY(saysOnlyTheReadersView(result));
        return;
    }
    QVERIFY2(result.error && result.error->contains(refusal),
             qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY(result.rows.isEmpty());
}

void TstDbBrowserRights::rowSecurityHidingRowsSaysSo()
{
    // The table's owner reads it with its own rights and sees every row; a superuser's reading
    // login is not given it.
    const QString login = u"postgres"_s;
    BrowserFixture f;
    connect(f, postgres, u"shop"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const QString count = u"SELECT count(*) FROM notes"_s;
    DbQueryResult result = awaitResult(f.browser().runQuery(count, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY2(result.error->contains(u"Row security on public.notes"_s), qPrintable(*result.error));
    // Confirmed, the login's own run sees every row.
    result = awaitResult(f.browser().runQuery(count, true));
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"3"_s}}));
    awaitTask(f.browser().loadTable(u"notes"_s, true, 50));
    const std::optional<QString> browsed = f.browser().connectionError();
    QVERIFY2(browsed && browsed->contains(u"Row security"_s), qPrintable(browsed.value_or(u"none"_s)));
    QVERIFY(findTable(f.browser(), u"notes"_s)->rows.isEmpty());
}

void TstDbBrowserRights::aGrantToEveryLoginIsNamed()
{
    // A stock MariaDB lets every login change its test databases: the reading login may then
    // do more than read, and the browser says which grant stands in the way.
    QVERIFY(m_servers.mariadb->query(u"CREATE DATABASE test; GRANT ALL ON test.* TO PUBLIC"_s));
    const auto revoke = qScopeGuard([this] {
        m_servers.mariadb->query(u"REVOKE ALL ON test.* FROM PUBLIC; DROP DATABASE test"_s);
    });
    BrowserFixture f;
    connect(f, mysql, u"shop"_s, u"root"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
    QVERIFY2(result.error->contains(u"through PUBLIC"_s)
                 && result.error->contains(u"REVOKE ALL ON `test`.* FROM PUBLIC"_s),
             qPrintable(*result.error));
}


void TstDbBrowserRights::aLapsedReaderIsMendedAndNamed()
{
    // The server weighs a login's validity only where it asks for a password.
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    const QString password = u"host all %1 127.0.0.1/32 scram-sha-256"_s.arg(reader);
    QVERIFY(m_servers.postgresAuthFirst(password));
    const auto restore = qScopeGuard([&] { QVERIFY(m_servers.postgresAuthDrop(password)); });
    connect(f, postgres, u"shop"_s, u"postgres"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QVERIFY(m_servers.postgres->query(u"ALTER ROLE "_s + reader + u" VALID UNTIL '2001-02-03'"_s));
    // A login that may not mend it hears why it cannot sign in, and not that its password is
    // wrong.
    awaitTask(f.browser().connectPostgres(u"127.0.0.1"_s, m_servers.postgres->port(), u"filer"_s,
                                          QString(), u"shop"_s));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult refused = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    QVERIFY2(refused.needsConfirmation, qPrintable(refused.error.value_or(u"ran"_s)));
    QVERIFY2(refused.error->contains(u"validity ended at 2001-02-03"_s), qPrintable(*refused.error));
    // The superuser's connect mends it: it reads again.
    awaitTask(f.browser().connectPostgres(u"127.0.0.1"_s, m_servers.postgres->port(),
                                          u"postgres"_s, QString(), u"shop"_s));
    const DbQueryResult read = awaitResult(f.browser().runQuery(u"SELECT session_user"_s, false));
    QCOMPARE(read.error, std::nullopt);
    QCOMPARE(read.rows, (QList<QList<DbValue>> {{reader}}));
}

void TstDbBrowserRights::aLoginBeyondItsDatabasesIsToldOfTheNarrowerReading_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("login");
    // What the note says the login may do beyond the reading login; empty for no note.
    QTest::addColumn<QString>("beyond");
    QTest::newRow("PostgreSQL's superuser") << postgres << u"postgres"_s << u"is a superuser"_s;
    // It reads as itself: nothing is narrower.
    QTest::newRow("PostgreSQL's database owner") << postgres << u"owner"_s << QString();
    QTest::newRow("MariaDB's root") << mysql << u"root"_s << u"holds rights on every database"_s;
    QTest::newRow("a MariaDB login of one database") << mysql << u"keeper"_s << QString();
}

void TstDbBrowserRights::aLoginBeyondItsDatabasesIsToldOfTheNarrowerReading()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, login);
    QFETCH(QString, beyond);
    BrowserFixture f;
    connect(f, engine, u"shop"_s, login);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result = awaitResult(f.browser().runQuery(u"SELECT 1"_s, false));
    QCOMPARE(result.error, std::nullopt);
    if (beyond.isEmpty()) {
        QCOMPARE(result.message, std::nullopt);
        return;
    }
    QVERIFY2(result.message && result.message->contains(u"reading login"_s)
                 && result.message->contains(login) && result.message->contains(beyond),
             qPrintable(result.message.value_or(u"no message"_s)));
}

void TstDbBrowserRights::theCheckOutlivesTheSessionsPreparedStatements()
{
    QVERIFY(m_servers.postgres->query(u"CREATE DATABASE prepared"_s));
    const auto drop = qScopeGuard([this] {
        QVERIFY(m_servers.postgres->query(u"DROP DATABASE prepared WITH (FORCE)"_s));
    });
    // The database's own code drops the reading session's prepared statements as it runs.
    QVERIFY(m_servers.postgresRun(u"prepared"_s,
                                  u"CREATE FUNCTION public.forget() RETURNS int LANGUAGE sql AS "
                                  "'DEALLOCATE ALL; SELECT 1'"_s));
    BrowserFixture f;
    connect(f, postgres, u"prepared"_s, u"postgres"_s);
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    for (const QString &query : {u"SELECT 1"_s, u"SELECT public.forget()"_s}) {
        const DbQueryResult result = awaitResult(f.browser().runQuery(query, false));
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    }
    QVERIFY(m_servers.postgresRun(u"prepared"_s,
                                  u"CREATE FUNCTION public.elevated() RETURNS int LANGUAGE sql "
                                  "SECURITY DEFINER AS 'SELECT 1'"_s));
    for (int run = 0; run < 2; ++run) {
        const DbQueryResult result = awaitResult(f.browser().runQuery(u"SELECT 2"_s, false));
        QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
        QVERIFY2(result.error->contains(u"public.elevated()"_s), qPrintable(*result.error));
    }
}

QTEST_GUILESS_MAIN(TstDbBrowserRights)
#include "tst_dbbrowser_rights.moc"
