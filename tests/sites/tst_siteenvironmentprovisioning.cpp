// SPDX-License-Identifier: GPL-3.0-or-later
// Database provisioning against a real SQLite file and stand-in clients that record the
// arguments they are given, with a stand-in for the sign-in that records what it was asked; the
// real servers are exercised in tst_databaseprovisioning.
#include "testenvironment.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {

// Two messages joined: the provisioning puts its own sentence in front of the error that save()
// left. The tests compare only this beginning, because the detail after it depends on the step
// that failed.
const QString savePrefix
    = u"The database was prepared, but .env could not be saved: Could not save .env: "_s;

} // namespace

// Each test fills the editor with setContent(), runs provision() and then compares four things:
// the editor, .env on disk, the statements the client logged and the sign-ins asked for.
class TstSiteEnvironmentProvisioning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sqliteCreatesTheFileAndPointsEnvAtIt();
    void aLineAppendedToTheProvisionedEnvStandsAlone_data();
    void aLineAppendedToTheProvisionedEnvStandsAlone();
    void sqliteSaveFailure_data();
    void sqliteSaveFailure();
    void mysqlUsesTheServicePortAndTheServersLogin();
    void postgresqlCreatesOnlyAMissingDatabase();
    void aLoginThatCannotSignInIsAFailure_data();
    void aLoginThatCannotSignInIsAFailure();
    void saveFailureDropsOnlyANewDatabase_data();
    void saveFailureDropsOnlyANewDatabase();
    void clientFailureLeavesEnvAlone_data();
    void clientFailureLeavesEnvAlone();
    void failureDetail_data();
    void failureDetail();

private:
    Site site() const;
    // A stand-in client in the application's bin folder: it logs its arguments, prints
    // `existing` for the existence check and ends with `exitCode` (printing `error` to
    // standard error when that is not 0).
    void installClient(const QString &program, const QByteArray &existing, int exitCode = 0,
                       const QByteArray &error = {});
    // The argument lists of every run so far.
    QList<QStringList> clientRuns() const;
    // Runs one provisioning for a new site() to its end. The outcome is read from the manager
    // afterwards.
    void provision(SiteDatabaseEngine engine, const QString &name);

    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<QTemporaryDir> m_project;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<DatabaseManager> m_databases;
    std::unique_ptr<SiteEnvironmentManager> m_manager;
    // What the sign-in was asked with, and what it answers.
    QList<DatabaseLogin> m_logins;
    // Unset means the sign-in works; a text is the reason it was refused.
    std::optional<QString> m_loginRefusal;
};

void TstSiteEnvironmentProvisioning::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_project = std::make_unique<QTemporaryDir>();
    QVERIFY(m_app->isValid() && m_project->isValid());
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
    QVERIFY(QDir().mkpath(m_app->path(u"root"_s)));
    m_databases = std::make_unique<DatabaseManager>(m_app->store(), m_app->path(u"root"_s));
    m_manager = std::make_unique<SiteEnvironmentManager>(*m_binaries, *m_databases, nullptr);
    // The test object lives through all tests, so what one of them recorded or set has to be
    // cleared by hand, unlike the members that are built anew.
    m_logins.clear();
    m_loginRefusal.reset();
    // Runs on the provisioning thread; the test reads the list once the provisioning is over.
    m_manager->setLoginCheck([this](const DatabaseLogin &login) {
        m_logins << login;
        return m_loginRefusal;
    });
}

void TstSiteEnvironmentProvisioning::cleanup()
{
    // The manager goes first: it holds the sign-in callback, which uses this object, and
    // references to the two managers below.
    m_manager.reset();
    m_databases.reset();
    m_binaries.reset();
    m_project.reset();
    m_app.reset();
}

Site TstSiteEnvironmentProvisioning::site() const
{
    Site s;
    // A new id each time is fine here, since the tests set the text with setContent() and do not
    // go through load().
    s.id = QUuid::createUuid();
    s.name = u"blog"_s;
    s.path = m_project->path();
    s.phpVersion = PhpVersion(8, 2);
    return s;
}

// Writes a shell script in place of the client. The log path, existing and error are put between
// single quotes in it, so none of them may contain a single quote.
void TstSiteEnvironmentProvisioning::installClient(const QString &program,
                                                   const QByteArray &existing, int exitCode,
                                                   const QByteArray &error)
{
    const QString path = m_binaries->binDir() + u'/' + program;
    QVERIFY(QDir().mkpath(m_binaries->binDir()));
    const QByteArray log = QFile::encodeName(m_app->path(u"client.log"_s));
    // Each argument goes on its own log line and a line with two dashes ends the run; clientRuns()
    // splits on it. The first -- after printf ends its options, otherwise the dashes to be printed
    // would be read as one.
    QByteArray script
        = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\nprintf -- '--\\n' >> '" + log + "'\n";
    // Only the existence check contains SELECT, so CREATE and DROP print nothing. An empty
    // existing means the database is not there yet.
    script += "case \"$*\" in *SELECT*) printf '%s' '" + existing + "' ;; esac\n";
    if (exitCode != 0)
        script += "printf '%s' '" + error + "' >&2\n";
    // The exit code is the same for every statement, so a client that fails does so at its first
    // call, the existence check.
    script += "exit " + QByteArray::number(exitCode) + "\n";
    QVERIFY(TestFiles::write(path, script));
    QVERIFY(QFile::setPermissions(path, TestFiles::mode0755));
}

// Rebuilds the runs from the log: the lines -X, -h, -- give one list with two entries. An argument
// with a line break would come back as two and an empty one would be lost; the statements used
// here have neither. Lines after the last marker are not returned.
QList<QStringList> TstSiteEnvironmentProvisioning::clientRuns() const
{
    QList<QStringList> runs;
    QStringList current;
    const QString log = QString::fromUtf8(TestFiles::read(m_app->path(u"client.log"_s)));
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        if (line == u"--") {
            runs << current;
            current.clear();
        } else {
            current << line;
        }
    }
    return runs;
}

// A QVERIFY that fails in here only leaves this helper. The calling test goes on and is still
// counted as failed.
void TstSiteEnvironmentProvisioning::provision(SiteDatabaseEngine engine, const QString &name)
{
    QVERIFY(Waiting::succeeds(m_manager->provisionDatabase(site(), engine, name)));
}

void TstSiteEnvironmentProvisioning::sqliteCreatesTheFileAndPointsEnvAtIt()
{
    // Starts from settings for a MySQL server, to show that host and password are emptied and not
    // left behind for SQLite.
    m_manager->setContent(u"APP_NAME=Blog\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\n"
                          u"DB_PASSWORD=secret\n"_s);
    QSignalSpy provisioning(m_manager.get(), &SiteEnvironmentManager::isProvisioningChanged);
    QSignalSpy status(m_manager.get(), &SiteEnvironmentManager::statusMessageChanged);
    QStringList messages;
    // The messages are collected as they come, because the first one has been replaced by the time
    // provision() returns.
    connect(m_manager.get(), &SiteEnvironmentManager::statusMessageChanged, this,
            [&] { messages << m_manager->statusMessage(); });

    provision(SiteDatabaseEngine::sqlite, u"  my_app \n"_s);

    QCOMPARE(m_manager->lastError(), std::nullopt);
    // The file by its full path: the web server's PHP runs in the public folder.
    const QString expected = u"APP_NAME=Blog\nDB_CONNECTION=sqlite\nDB_HOST=\nDB_PASSWORD=\n\n"
                             u"DB_DATABASE="_s
        + m_project->path() + u"/database/database.sqlite\n\nDB_PORT=\n\nDB_USERNAME=\n"_s;
    // DB_CONNECTION, DB_HOST and DB_PASSWORD were in the text and are changed in place.
    // DB_DATABASE, DB_PORT and DB_USERNAME were not, so each is appended after an empty line. The
    // name my_app shows only in the messages; the file is called database.sqlite.
    QCOMPARE(m_manager->content(), expected);
    QCOMPARE(TestFiles::read(m_project->filePath(u".env"_s)), expected.toUtf8());
    const QFileInfo database(m_project->filePath(u"database/database.sqlite"_s));
    QVERIFY(database.isFile());
    // SQLite accepts an empty file as a new, empty database, so creating the file is all that is
    // needed.
    QCOMPARE(database.size(), 0);
    // The name was given with blanks and a line feed around it; the message shows it trimmed.
    QCOMPARE(messages.constFirst(), u"Provisioning my_app\u2026"_s);
    QCOMPARE(m_manager->statusMessage(), u"Provisioned my_app and updated .env"_s);
    QCOMPARE(provisioning.count(), 2);
    QVERIFY(!m_manager->isProvisioning());
    // A file has no login, so the sign-in is not asked.
    QVERIFY(m_logins.isEmpty());
}

void TstSiteEnvironmentProvisioning::aLineAppendedToTheProvisionedEnvStandsAlone_data()
{
    QTest::addColumn<QString>("startingText");
    // The two rows reach the end of the text by different ways: here all settings are new, below
    // some are replaced, one of them on a last line that has no line feed.
    QTest::newRow("settings appended") << u"APP_NAME=Blog"_s;
    QTest::newRow("settings replaced in place") << u"DB_CONNECTION=mysql\nDB_USERNAME=forge"_s;
}

void TstSiteEnvironmentProvisioning::aLineAppendedToTheProvisionedEnvStandsAlone()
{
    QFETCH(QString, startingText);
    m_manager->setContent(startingText);

    provision(SiteDatabaseEngine::sqlite, u"blog"_s);
    QCOMPARE(m_manager->lastError(), std::nullopt);

    // What a developer does next: echo MAIL_MAILER=log >> .env
    QFile env(m_project->filePath(u".env"_s));
    // Append mode writes at the very end of the file, as the shell's >> does. If .env did not end
    // with a line feed, the new text would become part of the last setting's value.
    QVERIFY(env.open(QIODevice::Append));
    QVERIFY(env.write("MAIL_MAILER=log\n") > 0);
    env.close();
    const QString text = QString::fromUtf8(TestFiles::read(env.fileName()));
    QCOMPARE(SiteEnvironmentManager::envValue(u"MAIL_MAILER"_s, text), u"log"_s);
    // The key is present with an empty value; a missing key would be nullopt and fail here.
    QCOMPARE(SiteEnvironmentManager::envValue(u"DB_USERNAME"_s, text), QString());
    QVERIFY(text.endsWith(u"\nMAIL_MAILER=log\n"_s));
}

void TstSiteEnvironmentProvisioning::sqliteSaveFailure_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file is removed") << false;
    QTest::newRow("existing file is kept") << true;
}

void TstSiteEnvironmentProvisioning::sqliteSaveFailure()
{
    QFETCH(bool, existing);
    const QString file = m_project->filePath(u"database/database.sqlite"_s);
    if (existing) {
        QVERIFY(QDir().mkpath(m_project->filePath(u"database"_s)));
        // The content only has to be recognisable, so that a file that was truncated or made again
        // is noticed below.
        QVERIFY(TestFiles::write(file, "SQLite format 3"));
    }
    // A folder where .env should be cannot be backed up, so the save fails.
    QVERIFY(QDir().mkpath(m_project->filePath(u".env"_s)));
    // The database is prepared before .env is saved, so a failing save is the case in which a
    // finished step has to be undone.
    m_manager->setContent(u"APP_NAME=Blog\n"_s);

    provision(SiteDatabaseEngine::sqlite, u"blog"_s);

    QVERIFY2(m_manager->lastErrorText().startsWith(savePrefix),
             qPrintable(m_manager->lastErrorText()));
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    QCOMPARE(m_manager->content(), u"APP_NAME=Blog\n"_s);
    // Only a file that this run made is taken away again. One that was there before may hold data
    // and keeps its bytes.
    QCOMPARE(QFileInfo::exists(file), existing);
    if (existing)
        QCOMPARE(TestFiles::read(file), QByteArray("SQLite format 3"));
    // The database folder stays in both cases, also when it was made by this run.
    QVERIFY(QFileInfo(m_project->filePath(u"database"_s)).isDir());
    QVERIFY(!m_manager->isProvisioning());
}

void TstSiteEnvironmentProvisioning::mysqlUsesTheServicePortAndTheServersLogin()
{
    // Empty output for the existence check means the database is new.
    installClient(u"mysql"_s, QByteArray());
    m_databases->setRunning(DatabaseKind::mysql, true);
    // A port other than the default 3306, so that a fixed number anywhere in the command, .env or
    // the sign-in would show.
    m_databases->setPort(DatabaseKind::mysql, 3310);
    m_manager->setContent(u"APP_NAME=Blog\nDB_PASSWORD=secret"_s);

    provision(SiteDatabaseEngine::mysql, u"Blog_1"_s);

    QCOMPARE(m_manager->lastError(), std::nullopt);
    // The host is given as an address because the MySQL client takes the name localhost to mean
    // its socket, and the port would then be ignored. -e comes last, as the statement follows it.
    const QStringList connection
        = {u"--host=127.0.0.1"_s, u"--port=3310"_s,         u"--user=root"_s,
           u"--batch"_s,          u"--skip-column-names"_s, u"-e"_s};
    const QList<QStringList> runs = clientRuns();
    // First the check, then the creation. The check has to come first: afterwards nobody could
    // tell a new database from an old one.
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0),
             connection
                 + QStringList {u"SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
                                u"SCHEMA_NAME='Blog_1';"_s});
    // In the check the name is a string in single quotes, here it is an identifier in backticks.
    // Its letter case is kept in both.
    QCOMPARE(runs.at(1), connection + QStringList {u"CREATE DATABASE IF NOT EXISTS `Blog_1`"_s});
    // A password kept from elsewhere would be refused by the local server's root.
    QCOMPARE(m_manager->content(),
             u"APP_NAME=Blog\nDB_PASSWORD=\n\nDB_CONNECTION=mysql\n\nDB_HOST=127.0.0.1\n\n"
             u"DB_PORT=3310\n\nDB_DATABASE=Blog_1\n\nDB_USERNAME=root\n"_s);
    QCOMPARE(m_manager->statusMessage(), u"Provisioned Blog_1 and updated .env"_s);
    // Signed in once, with exactly what .env says.
    QCOMPARE(m_logins.size(), 1);
    QVERIFY(m_logins.constFirst()
            == (DatabaseLogin {DatabaseKind::mysql, 3310, u"root"_s, QString(), u"Blog_1"_s}));
}

// The client answers 1 to the check, so the database counts as existing; .env is still written and
// the sign-in still tried.
void TstSiteEnvironmentProvisioning::postgresqlCreatesOnlyAMissingDatabase()
{
    installClient(u"psql"_s, "1\n");
    m_databases->setRunning(DatabaseKind::postgresql, true);
    m_manager->setContent(u"DB_CONNECTION=mysql\nDB_PASSWORD=kept"_s);

    provision(SiteDatabaseEngine::postgresql, u"Blog"_s);

    QCOMPARE(m_manager->lastError(), std::nullopt);
    const QList<QStringList> runs = clientRuns();
    // Only the check is run. PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the answer to the
    // SELECT decides whether a CREATE is sent.
    QCOMPARE(runs.size(), 1);
    // The client connects to the database postgres, as the wanted one may not exist yet. -X keeps
    // a personal start-up file out of it, --tuples-only and --no-align reduce the answer to the
    // bare value, and ON_ERROR_STOP turns an SQL error into a failing exit code.
    QCOMPARE(runs.at(0),
             (QStringList {u"-X"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s, u"5432"_s, u"-U"_s,
                           u"postgres"_s, u"-d"_s, u"postgres"_s, u"--tuples-only"_s,
                           u"--no-align"_s, u"--set=ON_ERROR_STOP=1"_s, u"--command"_s,
                           u"SELECT 1 FROM pg_database WHERE datname = 'Blog';"_s}));
    QCOMPARE(m_manager->content(),
             u"DB_CONNECTION=pgsql\nDB_PASSWORD=\n\nDB_HOST=127.0.0.1\n\nDB_PORT=5432\n\n"
             u"DB_DATABASE=Blog\n\nDB_USERNAME=postgres\n"_s);
    QCOMPARE(m_logins.size(), 1);
    QVERIFY(
        m_logins.constFirst()
        == (DatabaseLogin {DatabaseKind::postgresql, 5432, u"postgres"_s, QString(), u"Blog"_s}));
}

void TstSiteEnvironmentProvisioning::aLoginThatCannotSignInIsAFailure_data()
{
    QTest::addColumn<SiteDatabaseEngine>("engine");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("user");

    // The three statements in order: the check finds nothing, the database is created, the sign-in
    // fails and the database just made is dropped.
    QTest::newRow("new MySQL database is dropped")
        << SiteDatabaseEngine::mysql << QByteArray()
        << QStringList {u"SELECT"_s, u"CREATE DATABASE IF NOT EXISTS `shop`"_s,
                        u"DROP DATABASE IF EXISTS `shop`"_s}
        << u"root"_s;
    // No CREATE was needed, so there is nothing to undo and no DROP may be sent.
    QTest::newRow("existing PostgreSQL database is kept")
        << SiteDatabaseEngine::postgresql << QByteArray("1") << QStringList {u"SELECT"_s}
        << u"postgres"_s;
}

void TstSiteEnvironmentProvisioning::aLoginThatCannotSignInIsAFailure()
{
    QFETCH(SiteDatabaseEngine, engine);
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, statements);
    QFETCH(QString, user);
    const bool mysql = engine == SiteDatabaseEngine::mysql;
    installClient(mysql ? u"mysql"_s : u"psql"_s, existing);
    m_databases->setRunning(mysql ? DatabaseKind::mysql : DatabaseKind::postgresql, true);
    QVERIFY(TestFiles::write(m_project->filePath(u".env"_s), "DB_PASSWORD=old\n"));
    m_manager->setContent(u"DB_PASSWORD=old\n"_s);
    m_loginRefusal = u"Access denied for user"_s;

    provision(engine, u"shop"_s);

    // The message names the user and the database and then the reason the sign-in gave, so it is
    // clear that the settings meant for .env were tried and not those of the client.
    QCOMPARE(m_manager->lastError(),
             u"Database provisioning failed: signing in as "_s + user
                 + u" to shop with the settings for .env failed: Access denied for user"_s);
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    QCOMPARE(m_manager->content(), u"DB_PASSWORD=old\n"_s);
    // The sign-in is tried before .env is saved, so settings that do not work never reach the file
    // or the editor.
    QCOMPARE(TestFiles::read(m_project->filePath(u".env"_s)), QByteArray("DB_PASSWORD=old\n"));
    QStringList ran;
    for (const QStringList &run : clientRuns()) {
        // Both clients get the statement as their last argument. The check is shortened to SELECT,
        // since its wording differs between the two engines; the others are compared in full.
        const QString statement = run.constLast();
        ran << (statement.startsWith(u"SELECT"_s) ? u"SELECT"_s : statement);
    }
    QCOMPARE(ran, statements);
}

void TstSiteEnvironmentProvisioning::saveFailureDropsOnlyANewDatabase_data()
{
    QTest::addColumn<SiteDatabaseEngine>("engine");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QStringList>("statements");

    QTest::newRow("new MySQL database is dropped")
        << SiteDatabaseEngine::mysql << QByteArray()
        << QStringList {u"SELECT"_s, u"CREATE DATABASE IF NOT EXISTS `shop`"_s,
                        u"DROP DATABASE IF EXISTS `shop`"_s};
    // The CREATE is sent to MySQL even for an existing database, where IF NOT EXISTS makes it do
    // nothing. Its success therefore does not prove the database is new; only the earlier SELECT
    // can keep the DROP away.
    QTest::newRow("existing MySQL database is kept")
        << SiteDatabaseEngine::mysql << QByteArray("shop\n")
        << QStringList {u"SELECT"_s, u"CREATE DATABASE IF NOT EXISTS `shop`"_s};
    // PostgreSQL folds unquoted names to lower case, so the double quotes are needed in both
    // statements to reach the same database.
    QTest::newRow("new PostgreSQL database is dropped")
        << SiteDatabaseEngine::postgresql << QByteArray()
        << QStringList {u"SELECT"_s, u"CREATE DATABASE \"shop\";"_s,
                        u"DROP DATABASE IF EXISTS \"shop\";"_s};
    QTest::newRow("existing PostgreSQL database is kept")
        << SiteDatabaseEngine::postgresql << QByteArray("1") << QStringList {u"SELECT"_s};
}

void TstSiteEnvironmentProvisioning::saveFailureDropsOnlyANewDatabase()
{
    QFETCH(SiteDatabaseEngine, engine);
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, statements);
    const bool mysql = engine == SiteDatabaseEngine::mysql;
    installClient(mysql ? u"mysql"_s : u"psql"_s, existing);
    m_databases->setRunning(mysql ? DatabaseKind::mysql : DatabaseKind::postgresql, true);
    // A folder in the place of .env makes the save fail. No refusal is set, so the sign-in passes
    // and the save is the step that ends the run.
    QVERIFY(QDir().mkpath(m_project->filePath(u".env"_s)));
    m_manager->setContent(u"APP_NAME=Shop\n"_s);

    provision(engine, u"shop"_s);

    QVERIFY2(m_manager->lastErrorText().startsWith(savePrefix),
             qPrintable(m_manager->lastErrorText()));
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    QCOMPARE(m_manager->content(), u"APP_NAME=Shop\n"_s);
    QStringList ran;
    for (const QStringList &run : clientRuns()) {
        const QString statement = run.constLast();
        ran << (statement.startsWith(u"SELECT"_s) ? u"SELECT"_s : statement);
    }
    QCOMPARE(ran, statements);
    // The removal uses the same connection as the creation.
    if (statements.size() == 3) {
        // Three statements are there only in the rows with a DROP, and the DROP is the last run.
        const QStringList drop = clientRuns().constLast();
        // The ports are the defaults, as the test sets none. MySQL gets option and number as one
        // argument, psql gets the number as an argument of its own.
        QVERIFY(drop.contains(mysql ? u"--port=3306"_s : u"5432"_s));
    }
}

void TstSiteEnvironmentProvisioning::clientFailureLeavesEnvAlone_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error");
    // An empty script keeps the client that installClient() wrote, which ends with exit code 2.
    QTest::newRow("non-zero exit")
        << QByteArray()
        << u"Database provisioning failed: FATAL: role \"postgres\" does "
           u"not exist"_s;
    // The script names an interpreter that does not exist, so the system cannot start it. The
    // error text then comes from outside; an empty expectation only asks for some text.
    QTest::newRow("cannot be started") << QByteArray("#!/nonexistent/interpreter\n") << QString();
}

void TstSiteEnvironmentProvisioning::clientFailureLeavesEnvAlone()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    // The error is wrapped in a line feed and blanks, which are trimmed before it is put into the
    // message.
    installClient(u"psql"_s, QByteArray(), 2, "\n  FATAL: role \"postgres\" does not exist\n");
    if (!script.isEmpty())
        QVERIFY(TestFiles::write(m_binaries->binDir() + u"/psql"_s, script));
    m_databases->setRunning(DatabaseKind::postgresql, true);
    QVERIFY(TestFiles::write(m_project->filePath(u".env"_s), "APP_NAME=Shop\n"));
    // The editor and the disk hold different texts, so the checks below can tell that neither was
    // copied over the other.
    m_manager->setContent(u"APP_NAME=Edited\n"_s);

    provision(SiteDatabaseEngine::postgresql, u"shop"_s);

    if (error.isEmpty())
        QVERIFY(!m_manager->lastErrorText().isEmpty());
    else
        QCOMPARE(m_manager->lastError(), error);
    QCOMPARE(m_manager->statusMessage(), u"Database provisioning failed"_s);
    QCOMPARE(m_manager->content(), u"APP_NAME=Edited\n"_s);
    QCOMPARE(TestFiles::read(m_project->filePath(u".env"_s)), QByteArray("APP_NAME=Shop\n"));
    // Only .env is left in the project: the client failed before the save, so there is no backup
    // and no temporary file either.
    QCOMPARE(QDir(m_project->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList {u".env"_s});
    QVERIFY(!m_manager->isProvisioning());
}

void TstSiteEnvironmentProvisioning::failureDetail_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("expected");
    QTest::newRow("standard error first") << u"out"_s << u" err \n"_s << u"err"_s;
    QTest::newRow("else standard output") << u"\n out\n"_s << QString() << u"out"_s;
    // Standard error is trimmed before it is judged, so a lone line feed counts as nothing and
    // standard output is used.
    QTest::newRow("blank error falls back") << u"out"_s << u"\n"_s << u"out"_s;
    // 400 characters are cut to the first 300, with no mark added at the cut.
    QTest::newRow("cut to 300") << QString() << QString(400, u'x') << QString(300, u'x');
}

void TstSiteEnvironmentProvisioning::failureDetail()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, expected);
    // A static function of the two texts: no client is run and the manager is not used.
    QCOMPARE(DatabaseProvisioning::processFailureDetail(out, err), expected);
}

QTEST_GUILESS_MAIN(TstSiteEnvironmentProvisioning)
#include "tst_siteenvironmentprovisioning.moc"
