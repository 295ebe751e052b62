// SPDX-License-Identifier: GPL-3.0-or-later
// The reading logins of several installs of the browser on one server, and reading logins left
// behind under another name, against real MariaDB and PostgreSQL servers that the test starts on
// free ports on 127.0.0.1. Each BrowserFixture is an install of its own: its own application
// folder, and the secrets kept there.
#include "browserfixture.h"
#include "browserservers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;

} // namespace

class TstDbBrowserReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void eachInstallKeepsItsOwnReader_data();
    void eachInstallKeepsItsOwnReader();
    void aRenamedReaderKeepsNothing_data();
    void aRenamedReaderKeepsNothing();
    void theReaderEveryInstallSharedIsRetired_data();
    void theReaderEveryInstallSharedIsRetired();

private:
    void connect(BrowserFixture &f, DatabaseEngineType engine, const QString &user,
                 const QString &database = QStringLiteral("shop"));
    // Who an unconfirmed query runs as, and what it reads of the table; empty rows and the
    // reason when it is not run unconfirmed.
    DbQueryResult readUnconfirmed(BrowserFixture &f, DatabaseEngineType engine);
    QString mariaDbValue(const QString &statement) const
    {
        return m_servers.mariadb->query(statement).value_or(u"(failed)"_s).trimmed();
    }

    BrowserServers m_servers;
};

void TstDbBrowserReaders::connect(BrowserFixture &f, DatabaseEngineType engine, const QString &user,
                                  const QString &database)
{
    m_servers.connect(f.browser(), engine, user, QString(), database);
}

DbQueryResult TstDbBrowserReaders::readUnconfirmed(BrowserFixture &f, DatabaseEngineType engine)
{
    const QString who
        = engine == mysql ? u"SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"_s : u"session_user"_s;
    return awaitResult(
        f.browser().runQuery(u"SELECT "_s + who + u", (SELECT COUNT(*) FROM users)"_s, false));
}

void TstDbBrowserReaders::initTestCase()
{
    m_servers.start();
    if (!m_servers.isRunning())
        return;
    // Logins that may not make other logins and read with the reading login: one that runs
    // programs on the PostgreSQL server, one with every right on one MariaDB database.
    QVERIFY(
        m_servers.postgres->query(u"CREATE ROLE filer LOGIN IN ROLE pg_execute_server_program"_s));
    QVERIFY(m_servers.postgres->query(u"CREATE DATABASE shop"_s));
    QVERIFY(m_servers.postgresRun(u"shop"_s,
                                  u"CREATE TABLE users (id int); INSERT INTO users "
                                  "VALUES (1); GRANT SELECT ON users TO filer"_s));
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE shop; CREATE TABLE shop.users (id INT); INSERT INTO shop.users VALUES "
        "(1); CREATE USER keeper@'%'; GRANT ALL ON shop.* TO keeper@'%'; CREATE DATABASE depot; "
        "CREATE TABLE depot.items (id INT)"_s));
}

void TstDbBrowserReaders::cleanupTestCase()
{
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserReaders::eachInstallKeepsItsOwnReader_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    // A login that signs the reading login in with the password kept for it, and changes none.
    QTest::addColumn<QString>("plain");
    QTest::newRow("MariaDB") << mysql << u"keeper"_s;
    QTest::newRow("PostgreSQL") << postgres << u"filer"_s;
}

void TstDbBrowserReaders::eachInstallKeepsItsOwnReader()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, plain);
    BrowserFixture first;
    BrowserFixture second;
    const QString firstReader = first.browser().readingLoginName();
    const QString secondReader = second.browser().readingLoginName();
    // The test's PostgreSQL server asks the reading logins for their passwords, as a server
    // that trusts no local login does.
    const QString password
        = u"host all %1,%2 127.0.0.1/32 scram-sha-256"_s.arg(firstReader, secondReader);
    if (engine == postgres)
        QVERIFY(m_servers.postgresAuthFirst(password));
    const auto restore = qScopeGuard([&] {
        if (engine == postgres)
            QVERIFY(m_servers.postgresAuthDrop(password));
    });

    // Both installs connect with a login that may make their reading logins, and read.
    for (BrowserFixture *f : {&first, &second}) {
        connect(*f, engine, BrowserServers::admin(engine));
        QCOMPARE(f->browser().connectionError(), std::nullopt);
        const DbQueryResult read = readUnconfirmed(*f, engine);
        QVERIFY2(!read.error, qPrintable(read.error.value_or(QString())));
        QCOMPARE(read.rows, (QList<QList<DbValue>> {{f->browser().readingLoginName(), u"1"_s}}));
    }
    // The second connects again; the first signs its reading login in with the password it
    // kept, through a login that may not change it.
    connect(second, engine, BrowserServers::admin(engine));
    QCOMPARE(second.browser().connectionError(), std::nullopt);
    connect(first, engine, plain);
    QCOMPARE(first.browser().connectionError(), std::nullopt);
    const DbQueryResult read = readUnconfirmed(first, engine);
    QVERIFY2(!read.error && !read.needsConfirmation,
             qPrintable(read.error.value_or(u"needs confirmation"_s)));
    QVERIFY2(saysOnlyTheReadersView(read), qPrintable(read.message.value_or(QString())));
    QCOMPARE(read.rows, (QList<QList<DbValue>> {{firstReader, u"1"_s}}));
    // And the second's reads still.
    const DbQueryResult other = readUnconfirmed(second, engine);
    QCOMPARE(other.rows, (QList<QList<DbValue>> {{secondReader, u"1"_s}}));
}

void TstDbBrowserReaders::aRenamedReaderKeepsNothing_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    // Rights of its own given to it after the rename, which it keeps.
    QTest::addColumn<bool>("givenMore");
    QTest::newRow("PostgreSQL") << postgres << false;
    QTest::newRow("MariaDB") << mysql << false;
    QTest::newRow("MariaDB, given rights of its own") << mysql << true;
}

void TstDbBrowserReaders::aRenamedReaderKeepsNothing()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(bool, givenMore);
    BrowserFixture f;
    const QString reader = f.browser().readingLoginName();
    // On MariaDB, the reading login holds a role for each database it was opened with.
    for (const QString &database :
         engine == mysql ? QStringList {u"depot"_s, u"shop"_s} : QStringList {u"shop"_s}) {
        connect(f, engine, BrowserServers::admin(engine), database);
        QCOMPARE(f.browser().connectionError(), std::nullopt);
    }
    if (engine == postgres) {
        QVERIFY(m_servers.postgres->query(u"ALTER ROLE "_s + reader + u" RENAME TO old_reader"_s));
    } else {
        QVERIFY(m_servers.mariadb->query(u"RENAME USER "_s + reader
                                         + u"@localhost TO old_reader@localhost"_s));
        if (givenMore)
            QVERIFY(m_servers.mariadb->query(u"GRANT SELECT ON shop.* TO old_reader@localhost"_s));
    }
    const auto drop = qScopeGuard([&] {
        if (engine == mysql)
            m_servers.mariadb->query(u"DROP USER IF EXISTS old_reader@localhost"_s);
    });
    connect(f, engine, BrowserServers::admin(engine));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult read = readUnconfirmed(f, engine);
    QVERIFY2(!read.error, qPrintable(read.error.value_or(QString())));
    QCOMPARE(read.rows, (QList<QList<DbValue>> {{reader, u"1"_s}}));
    if (engine == postgres) {
        // Gone, or left with no sign-in and nothing to read here.
        QCOMPARE(m_servers.postgresValue(u"shop"_s,
                                         u"SELECT count(*) FROM pg_roles r WHERE rolname = "
                                         "'old_reader' AND (rolcanlogin OR has_table_privilege("
                                         "r.oid, 'public.users', 'SELECT'))"_s),
                 u"0"_s);
        return;
    }
    // None of the reading login's roles is left to it; with nothing else, it is gone.
    QCOMPARE(mariaDbValue(u"SELECT COUNT(*) FROM mysql.roles_mapping WHERE User = 'old_reader'"_s),
             u"0"_s);
    QCOMPARE(mariaDbValue(u"SELECT COUNT(*) FROM mysql.user WHERE User = 'old_reader'"_s),
             givenMore ? u"1"_s : u"0"_s);
}

void TstDbBrowserReaders::theReaderEveryInstallSharedIsRetired_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::newRow("PostgreSQL") << postgres;
    QTest::newRow("MariaDB") << mysql;
}

void TstDbBrowserReaders::theReaderEveryInstallSharedIsRetired()
{
    QFETCH(DatabaseEngineType, engine);
    // What an earlier version left: one login every install signed in to, with the rights the
    // last connect gave it.
    if (engine == postgres) {
        QVERIFY(m_servers.postgres->query(
            u"CREATE ROLE calvora_browser LOGIN PASSWORD 'kept'; COMMENT ON ROLE calvora_browser "
            "IS 'The database browser''s reading login: it reads and changes nothing.'"_s));
        QVERIFY(m_servers.postgresRun(u"shop"_s, u"GRANT SELECT ON users TO calvora_browser"_s));
    } else {
        QVERIFY(m_servers.mariadb->query(
            u"CREATE ROLE calvora_browser_1f0e2d3c4b5a6978; GRANT SELECT ON shop.users TO "
            "calvora_browser_1f0e2d3c4b5a6978; CREATE USER calvora_browser@localhost IDENTIFIED BY "
            "'kept'; GRANT calvora_browser_1f0e2d3c4b5a6978 TO calvora_browser@localhost"_s));
    }
    const auto drop = qScopeGuard([&] {
        if (engine == mysql)
            m_servers.mariadb->query(u"DROP USER IF EXISTS calvora_browser@localhost; DROP ROLE "
                                     "calvora_browser_1f0e2d3c4b5a6978"_s);
    });
    BrowserFixture f;
    connect(f, engine, BrowserServers::admin(engine));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QCOMPARE(readUnconfirmed(f, engine).rows,
             (QList<QList<DbValue>> {{f.browser().readingLoginName(), u"1"_s}}));
    if (engine == postgres)
        QCOMPARE(m_servers.postgresValue(u"shop"_s,
                                         u"SELECT count(*) FROM pg_roles r WHERE rolname = "
                                         "'calvora_browser' AND (rolcanlogin OR "
                                         "has_table_privilege(r.oid, 'public.users', 'SELECT'))"_s),
                 u"0"_s);
    else
        QCOMPARE(mariaDbValue(u"SELECT COUNT(*) FROM mysql.user WHERE User = 'calvora_browser'"_s),
                 u"0"_s);
}

QTEST_GUILESS_MAIN(TstDbBrowserReaders)
#include "tst_dbbrowser_readers.moc"
