// SPDX-License-Identifier: GPL-3.0-or-later
// Database provisioning against real MariaDB and PostgreSQL servers that the test starts on
// free ports on 127.0.0.1, found running by the database manager's discovery, and a Laravel
// application migrating with what it wrote.
#include "databaseservers.h"
#include "laravelapp.h"
#include "missingtools.h"
#include "testenvironment.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

// Drives provisionDatabase() and checks both ends of its work: the database, by asking the server
// directly, and the .env text in memory and on disk. The servers and the database manager live for
// the whole run, while init() gives each row a new project folder and environment manager.
// Databases stay on the servers between slots, so the slots use different names, and those that
// expect a new database check or rely on its name being unused. A server that is not installed
// leaves a null pointer and a message, which REQUIRE_SERVER turns into a skip.
class TstDatabaseProvisioning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void createsTheDatabaseAndPointsEnvAtIt_data();
    void createsTheDatabaseAndPointsEnvAtIt();
    void anExistingDatabaseIsReused_data();
    void anExistingDatabaseIsReused();
    void aNewDatabaseIsDroppedWhenEnvCannotBeSaved_data();
    void aNewDatabaseIsDroppedWhenEnvCannotBeSaved();
    void aProjectFromElsewhereMigrates_data();
    void aProjectFromElsewhereMigrates();
    void settingsThatCannotSignInAreAFailure();

private:
    void addEngineColumn();
    TestDatabaseServer *server(SiteDatabaseEngine engine) const;
    bool databaseExists(SiteDatabaseEngine engine, const QString &name) const;
    void provision(SiteDatabaseEngine engine, const QString &name);

    // Declared before the managers that are built on its store, so it is destroyed after them.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<DatabaseManager> m_databases;
    std::unique_ptr<TestMariaDbServer> m_mariadb;
    std::unique_ptr<TestPostgresServer> m_postgres;
    // Filled when the MariaDB programs are missing; m_mariadb is null in that case.
    QString m_mariadbSkip;
    QString m_postgresSkip;

    // Replaced for every data row by init() and cleanup().
    std::unique_ptr<QTemporaryDir> m_project;
    std::unique_ptr<SiteEnvironmentManager> m_manager;
};

// The order matters: servers start first, the manager then learns their ports, and discovery runs
// last because it looks for servers that are already listening.
void TstDatabaseProvisioning::initTestCase()
{
    m_app = std::make_unique<TempAppSupport>();
    QVERIFY(m_app->isValid());
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
    // The distribution's clients, as on a user's machine.
    m_databases = std::make_unique<DatabaseManager>(m_app->store());

    QString error;
    // Tells a server that is not installed, which may be skipped, from one that is installed but
    // failed to start, which fails the run.
    bool missing = false;
    m_mariadb = std::make_unique<TestMariaDbServer>();
    if (!m_mariadb->start(&error, &missing)) {
        QVERIFY2(missing, qPrintable(u"MariaDB did not start: "_s + error));
        // The test command installs every server: a missing one there is a broken set-up.
        QVERIFY2(!missingToolsFail(), qPrintable(error));
        m_mariadbSkip = error;
        // Dropping the object makes server() return null, the sign REQUIRE_SERVER looks for.
        m_mariadb.reset();
    }
    m_postgres = std::make_unique<TestPostgresServer>();
    if (!m_postgres->start(&error, &missing)) {
        QVERIFY2(missing, qPrintable(u"PostgreSQL did not start: "_s + error));
        QVERIFY2(!missingToolsFail(), qPrintable(error));
        m_postgresSkip = error;
        m_postgres.reset();
    }

    // The servers listen on whatever ports were free, so the manager has to be told the numbers.
    if (m_mariadb)
        m_databases->setPort(DatabaseKind::mysql, m_mariadb->port());
    if (m_postgres)
        m_databases->setPort(DatabaseKind::postgresql, m_postgres->port());
    // The servers are not the manager's own: discovery finds them listening.
    QVERIFY(Waiting::succeeds(m_databases->discoverServices()));
    // Checks both directions: a started server is seen running, and a skipped one is seen as not
    // running.
    QCOMPARE(m_databases->isRunning(DatabaseKind::mysql), bool(m_mariadb));
    QCOMPARE(m_databases->isRunning(DatabaseKind::postgresql), bool(m_postgres));
}

void TstDatabaseProvisioning::cleanupTestCase()
{
    m_mariadb.reset();
    m_postgres.reset();
}

void TstDatabaseProvisioning::init()
{
    m_project = std::make_unique<QTemporaryDir>();
    QVERIFY(m_project->isValid());
    m_manager = std::make_unique<SiteEnvironmentManager>(*m_binaries, *m_databases, nullptr);
    // Gives provisioning one line to rewrite (DB_CONNECTION), one that is already right
    // (DB_PASSWORD) and four missing keys to add. This sets the text in memory; no .env exists on
    // disk yet.
    m_manager->setContent(u"APP_NAME=Shop\nDB_CONNECTION=sqlite\nDB_PASSWORD=\n"_s);
}

void TstDatabaseProvisioning::cleanup()
{
    // The manager goes before the folder whose .env it writes.
    m_manager.reset();
    m_project.reset();
}

void TstDatabaseProvisioning::addEngineColumn()
{
    QTest::addColumn<SiteDatabaseEngine>("engine");
}

// The pointer is borrowed from the fixture and is null when that server was skipped.
TestDatabaseServer *TstDatabaseProvisioning::server(SiteDatabaseEngine engine) const
{
    if (engine == SiteDatabaseEngine::mysql)
        return m_mariadb.get();
    return m_postgres.get();
}

// Needs a started server, so slots call REQUIRE_SERVER first. Each engine lists its databases in a
// different catalogue.
bool TstDatabaseProvisioning::databaseExists(SiteDatabaseEngine engine, const QString &name) const
{
    const std::optional<QString> found = engine == SiteDatabaseEngine::mysql
        ? server(engine)->query(u"SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
                                u"SCHEMA_NAME='"_s
                                + name + u"'"_s)
        : server(engine)->query(u"SELECT datname FROM pg_database WHERE datname = '"_s + name
                                + u"'"_s);
    // The comparison respects letter case: a Shop_New that PostgreSQL had folded to shop_new would
    // not count. A query without an answer reads as not there.
    return found && found->trimmed() == name;
}

// Waits for the provisioning to end, not for it to go well: a failure it reports through
// lastErrorText() still passes here, so callers check the outcome themselves. The QVERIFY leaves
// this helper, not the calling slot.
void TstDatabaseProvisioning::provision(SiteDatabaseEngine engine, const QString &name)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = u"shop"_s;
    site.path = m_project->path();
    site.phpVersion = PhpVersion(8, 2);
    QVERIFY(Waiting::succeeds(m_manager->provisionDatabase(site, engine, name)));
}

// A macro because QSKIP returns from the function it stands in; inside a helper function it would
// leave the helper and the slot would go on with a null server.
#define REQUIRE_SERVER(engine)                                                                     \
    do {                                                                                           \
        if (!server(engine))                                                                       \
            QSKIP(                                                                                 \
                qPrintable(engine == SiteDatabaseEngine::mysql ? m_mariadbSkip : m_postgresSkip)); \
    } while (false)

void TstDatabaseProvisioning::createsTheDatabaseAndPointsEnvAtIt_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("user");
    QTest::newRow("MariaDB") << SiteDatabaseEngine::mysql << u"shop_new"_s << u"mysql"_s
                             << u"root"_s;
    // Quoted on creation, so the letter case is kept.
    QTest::newRow("PostgreSQL") << SiteDatabaseEngine::postgresql << u"Shop_New"_s << u"pgsql"_s
                                << u"postgres"_s;
}

void TstDatabaseProvisioning::createsTheDatabaseAndPointsEnvAtIt()
{
    QFETCH(SiteDatabaseEngine, engine);
    QFETCH(QString, name);
    QFETCH(QString, connection);
    QFETCH(QString, user);
    REQUIRE_SERVER(engine);
    // Without this, a database left from elsewhere would make the later check pass for nothing.
    QVERIFY(!databaseExists(engine, name));

    // The blanks around the name must be trimmed: " shop_new " has to create shop_new, and the
    // message and .env show it without them.
    provision(engine, u" "_s + name + u" "_s);

    QCOMPARE(m_manager->lastError(), std::nullopt);
    QCOMPARE(m_manager->statusMessage(), u"Provisioned "_s + name + u" and updated .env"_s);
    QVERIFY(databaseExists(engine, name));
    const QString env = QString::fromUtf8(TestFiles::read(m_project->filePath(u".env"_s)));
    QCOMPARE(env, m_manager->content());
    const QString port = QString::number(server(engine)->port());
    // The sqlite line is changed in place and the empty password line stays. The four missing keys
    // are appended in a fixed order, each after a blank line, and the file ends with a single line
    // break.
    QCOMPARE(env,
             u"APP_NAME=Shop\nDB_CONNECTION="_s + connection
                 + u"\nDB_PASSWORD=\n\nDB_HOST=127.0.0.1\n\nDB_PORT="_s + port
                 + u"\n\nDB_DATABASE="_s + name + u"\n\nDB_USERNAME="_s + user + u'\n');
}

void TstDatabaseProvisioning::anExistingDatabaseIsReused_data()
{
    addEngineColumn();
    QTest::newRow("MariaDB") << SiteDatabaseEngine::mysql;
    QTest::newRow("PostgreSQL") << SiteDatabaseEngine::postgresql;
}

void TstDatabaseProvisioning::anExistingDatabaseIsReused()
{
    QFETCH(SiteDatabaseEngine, engine);
    REQUIRE_SERVER(engine);
    // Created directly on the server, so provisioning meets a database it did not make.
    QVERIFY(server(engine)->query(u"CREATE DATABASE shop_existing"_s));

    provision(engine, u"shop_existing"_s);
    QCOMPARE(m_manager->lastError(), std::nullopt);
    QVERIFY(databaseExists(engine, u"shop_existing"_s));

    // A failing save afterwards leaves a database that was there before alone.
    QVERIFY(QFile::remove(m_project->filePath(u".env"_s)));
    // A folder named .env cannot be opened as a file for writing, so the save fails even for a
    // user whom file permissions would not stop.
    QVERIFY(QDir().mkpath(m_project->filePath(u".env"_s)));
    provision(engine, u"shop_existing"_s);
    QVERIFY(m_manager->lastErrorText().startsWith(
        u"The database was prepared, but .env could not be saved: "_s));
    QVERIFY(databaseExists(engine, u"shop_existing"_s));
}

void TstDatabaseProvisioning::aNewDatabaseIsDroppedWhenEnvCannotBeSaved_data()
{
    addEngineColumn();
    QTest::newRow("MariaDB") << SiteDatabaseEngine::mysql;
    QTest::newRow("PostgreSQL") << SiteDatabaseEngine::postgresql;
}

void TstDatabaseProvisioning::aNewDatabaseIsDroppedWhenEnvCannotBeSaved()
{
    QFETCH(SiteDatabaseEngine, engine);
    REQUIRE_SERVER(engine);
    // The save is blocked from the start, so the database is created first and the failure comes
    // after it.
    QVERIFY(QDir().mkpath(m_project->filePath(u".env"_s)));
    const QString before = m_manager->content();

    provision(engine, u"shop_dropped"_s);

    QVERIFY2(m_manager->lastErrorText().startsWith(
                 u"The database was prepared, but .env could not be saved: "_s),
             qPrintable(m_manager->lastErrorText()));
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    // The edited text is rolled back too; otherwise it would point at a database that has just
    // been dropped.
    QCOMPARE(m_manager->content(), before);
    QVERIFY(!databaseExists(engine, u"shop_dropped"_s));
}

void TstDatabaseProvisioning::aProjectFromElsewhereMigrates_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("name");
    QTest::newRow("MariaDB") << SiteDatabaseEngine::mysql << u"lara_mariadb"_s;
    QTest::newRow("PostgreSQL") << SiteDatabaseEngine::postgresql << u"lara_postgres"_s;
}

void TstDatabaseProvisioning::aProjectFromElsewhereMigrates()
{
    QFETCH(SiteDatabaseEngine, engine);
    QFETCH(QString, name);
    REQUIRE_SERVER(engine);
    if (!requireProgram(LaravelApp::php) || !requireProgram(LaravelApp::framework))
        QSKIP("PHP 8.2 or the Laravel framework package is not installed");
    QVERIFY(LaravelApp::copyTo(m_project->path()));
    // Its settings name another login and the password it had there.
    const QString example
        = QString::fromUtf8(TestFiles::read(m_project->filePath(u".env.example"_s)));
    // Guards the test data: if the sample had no password, finding it empty later would prove
    // nothing.
    QVERIFY(example.contains(u"DB_PASSWORD=copied-from-elsewhere\n"_s));
    m_manager->setContent(example);

    provision(engine, name);
    QCOMPARE(m_manager->lastError(), std::nullopt);
    const QString env = QString::fromUtf8(TestFiles::read(m_project->filePath(u".env"_s)));
    // The test servers' accounts have no password, so the copied one must be cleared or the
    // application would sign in with it.
    QCOMPARE(SiteEnvironmentManager::envValue(u"DB_PASSWORD"_s, env), QString());

    // Laravel asks for confirmation before migrating in a production environment; --force keeps
    // the run from waiting for an answer.
    const ChildRun migrate = LaravelApp::artisan(m_project->path(), {u"migrate"_s, u"--force"_s});
    QVERIFY2(migrate.succeeded(), migrate.stdOut.constData());
    // A successful exit is not enough, as "Nothing to migrate" succeeds too. The line proves that
    // the table was created in this run.
    QVERIFY2(migrate.stdOut.contains("Migrated:  2024_01_01_000000_create_notes_table"),
             migrate.stdOut.constData());
}

void TstDatabaseProvisioning::settingsThatCannotSignInAreAFailure()
{
    REQUIRE_SERVER(SiteDatabaseEngine::mysql);
    // Root gets a password that only the command-line client is told (as a developer's own
    // client settings would): the client creates the database, the project could not sign in.
    QVERIFY(m_mariadb->query(u"SET PASSWORD = PASSWORD('client-only')"_s));
    // Child processes inherit the variable, and the MariaDB client takes its password from it. It
    // is set after the password change because root's password is empty until then.
    qputenv("MYSQL_PWD", "client-only");
    // Runs on every way out, including a failed check. The password is cleared while the variable
    // is still set, since the client needs it to sign in for that statement.
    const auto restore = qScopeGuard([this] {
        m_mariadb->query(u"SET PASSWORD = PASSWORD('')"_s);
        qunsetenv("MYSQL_PWD");
    });
    QVERIFY(!databaseExists(SiteDatabaseEngine::mysql, u"shop_refused"_s));
    const QString before = m_manager->content();

    provision(SiteDatabaseEngine::mysql, u"shop_refused"_s);

    // Creation has already worked through the client; what fails is the separate sign-in with the
    // values meant for .env, so the message names that login and database.
    QVERIFY2(m_manager->lastErrorText().startsWith(
                 u"Database provisioning failed: signing in as root to shop_refused with the "
                 u"settings for .env failed: Access denied"_s),
             qPrintable(m_manager->lastErrorText()));
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    QCOMPARE(m_manager->content(), before);
    // The sign-in check comes before the save, so no file was written.
    QVERIFY(!QFileInfo::exists(m_project->filePath(u".env"_s)));
    // Made by this run for nothing: it is gone again.
    QVERIFY(!databaseExists(SiteDatabaseEngine::mysql, u"shop_refused"_s));
}

QTEST_GUILESS_MAIN(TstDatabaseProvisioning)
#include "tst_databaseprovisioning.moc"
