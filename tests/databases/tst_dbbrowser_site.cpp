// SPDX-License-Identifier: GPL-3.0-or-later
// Connecting to the database a site's .env file configures.
#include "browserfixture.h"
#include "databasetestbed.h"
#include "missingtools.h"

#include "databases/serverprocess.h"

#include <QDir>
#include <QThread>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives connectToSite() against project folders the tests write themselves and checks what the
// browser reports afterwards: the returned flag, isConnected(), the SQLite path and the connection
// error. A table-driven test covers which SQLite file is chosen, or why none is; the others cover
// an open file surviving a refusal, server settings taken from .env, and the start of a local
// service. Each test makes its own BrowserFixture, so no connection carries over. initTestCase()
// runs first and ends the run if sqlite3 is missing.
class TstDbBrowserSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectToSite_data();
    void connectToSite();
    void messagesLeaveTheConnectionAlone();
    void serverSettingsComeFromTheEnvFile();
    void aServerReadyAsTheWaitTimesOutIsTakenOnce();
};

void TstDbBrowserSite::initTestCase()
{
    if (!QFileInfo::exists(u"/usr/bin/sqlite3"_s))
        SKIP_OR_FAIL_MISSING_TOOL("the sqlite3 program is not installed");
}

// Each row holds the .env text, the files to create and the expected outcome. Paths are known only
// once a fixture exists, so rows use the placeholders %A and %P, which connectToSite() replaces.
void TstDbBrowserSite::connectToSite_data()
{
    QTest::addColumn<QByteArray>("env"); // empty: no .env file
    QTest::addColumn<QStringList>("databases"); // made inside the project; %A is elsewhere
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("opened"); // relative to the project, or %A
    QTest::addColumn<QString>("error"); // %P is the project folder

    const QString fallback = u"database/database.sqlite"_s;
    const QString none
        = u"No configured project database or database/database.sqlite file was found."_s;
    // The arg() calls below fill %1 only; %P survives them because arg() looks for a percent sign
    // followed by digits.
    const QString notFound = u"Configured SQLite database was not found at %P/%1."_s;
    QTest::newRow("no .env, the conventional file")
        << QByteArray() << QStringList {fallback} << true << fallback << QString();
    QTest::newRow("no .env, no file")
        << QByteArray() << QStringList() << false << QString() << none;
    QTest::newRow("no DB_CONNECTION")
        << QByteArray("APP_NAME=x\n") << QStringList() << false << QString() << none;
    QTest::newRow("empty DB_CONNECTION falls back")
        << QByteArray("DB_CONNECTION=\n") << QStringList {fallback} << true << fallback
        << QString();
    // The byte 0xff never occurs in UTF-8. The same value without it is refused further down as an
    // unsupported engine, so this row shows the name is not taken from such a file.
    QTest::newRow("not UTF-8 falls back")
        << QByteArray("DB_CONNECTION=sqlsrv\xff\n") << QStringList {fallback} << true << fallback
        << QString();
    // Four ways of choosing sqlite without naming a usable file. Each gives two rows, one with the
    // conventional file present and one without, so eight in all.
    const QList<std::pair<const char *, QByteArray>> unnamed {
        {"no DB_DATABASE", {}},
        {"empty DB_DATABASE", "DB_DATABASE="},
        {"blank DB_DATABASE", "DB_DATABASE=\"   \""},
        {"in-memory DB_DATABASE", "DB_DATABASE=:memory:"}};
    for (const auto &[tag, database] : unnamed) {
        const QByteArray env = "DB_CONNECTION=sqlite\n" + database;
        QTest::addRow("sqlite, %s", tag)
            << env << QStringList {fallback} << true << fallback << QString();
        // Once sqlite is configured, the missing conventional file is reported by its path, not
        // with the general message used when no engine is named.
        QTest::addRow("sqlite, %s, missing file", tag)
            << env << QStringList() << false << QString() << notFound.arg(fallback);
    }
    // The conventional file exists too, so opening that one instead would show up in the path
    // comparison.
    QTest::newRow("relative path")
        << QByteArray("DB_CONNECTION=sqlite\nDB_DATABASE=storage/app.sqlite")
        << QStringList {u"storage/app.sqlite"_s, fallback} << true << u"storage/app.sqlite"_s
        << QString();
    // A named file that is missing is an error even though the conventional one exists; the
    // browser must not show a different database from the one configured.
    QTest::newRow("relative path missing")
        << QByteArray("DB_CONNECTION=sqlite\nDB_DATABASE=storage/app.sqlite")
        << QStringList {fallback} << false << QString() << notFound.arg(u"storage/app.sqlite"_s);
    // The mixed case of the value checks that engine names are matched without regard to case.
    QTest::newRow("absolute path") << QByteArray("DB_CONNECTION=SQLite\nDB_DATABASE=%A")
                                   << QStringList {u"%A"_s} << true << u"%A"_s << QString();
    QTest::newRow("unsupported engine does not fall back")
        << QByteArray("DB_CONNECTION=sqlsrv\n") << QStringList {fallback} << false << QString()
        << u"Unsupported DB_CONNECTION value 'sqlsrv'. Calvora can browse sqlite, mysql/mariadb, "
           "and pgsql/postgresql projects."_s;
    // The quotes go, but the spaces inside them and the capitals stay in the message.
    QTest::newRow("unsupported value as written")
        << QByteArray("DB_CONNECTION=\" SqlSrv \"\n") << QStringList() << false << QString()
        << u"Unsupported DB_CONNECTION value ' SqlSrv '. Calvora can browse sqlite, "
           "mysql/mariadb, and pgsql/postgresql projects."_s;
}

// Builds the project a row describes, connects to it and compares each outcome. Absent optionals
// are turned into empty strings first, so rows can use plain strings for "no path" and "no error".
void TstDbBrowserSite::connectToSite()
{
    QFETCH(QByteArray, env);
    QFETCH(QStringList, databases);
    QFETCH(bool, connected);
    QFETCH(QString, opened);
    QFETCH(QString, error);

    BrowserFixture f;
    const QString project = f.path(u"blog"_s);
    const QString elsewhere = f.path(u"elsewhere/x.sqlite"_s);
    QDir().mkpath(project);
    QDir().mkpath(QFileInfo(elsewhere).path());
    // A name with %A becomes an absolute path and is returned as it is; database/database.sqlite
    // gets the project folder put in front.
    const auto resolve = [&](QString relative) {
        relative.replace(u"%A"_s, elsewhere);
        return relative.startsWith(u'/') ? relative : project + u'/' + relative;
    };
    if (!env.isEmpty())
        QVERIFY(TestFiles::write(project + u"/.env"_s,
                                 QByteArray(env).replace("%A", elsewhere.toUtf8())));
    // The files are left empty because SQLite opens a zero-length file as a database without
    // tables.
    for (const QString &database : databases) {
        const QString file = resolve(database);
        QDir().mkpath(QFileInfo(file).path());
        QVERIFY(TestFiles::write(file, QByteArray()));
    }

    const Site site {QUuid::createUuid(), u"blog"_s, project, PhpVersion(8, 2), 80, false, {}, {}};
    QCOMPARE(awaitResult(f.browser().connectToSite(site)), connected);
    QCOMPARE(f.browser().isConnected(), connected);
    QCOMPARE(f.browser().sqliteDatabasePath().value_or(QString()),
             opened.isEmpty() ? QString() : resolve(opened));
    QCOMPARE(f.browser().connectionError().value_or(QString()),
             QString(error).replace(u"%P"_s, project));
}

// Opens a file first, then tries a site with an unsupported engine. The error must be set while
// the file, its path and its single table stay as they were.
void TstDbBrowserSite::messagesLeaveTheConnectionAlone()
{
    BrowserFixture f;
    const QString open = f.makeSqlite(u"open.sqlite"_s, u"CREATE TABLE kept (a);"_s);
    awaitTask(f.browser().openSQLite(open));
    const QString project = f.path(u"shop"_s);
    QVERIFY(TestFiles::write(project + u"/.env"_s, "DB_CONNECTION=sqlsrv"));
    const Site site {QUuid::createUuid(), u"shop"_s, project, PhpVersion(8, 2), 80, false, {}, {}};
    QVERIFY(!awaitResult(f.browser().connectToSite(site)));
    QVERIFY(f.browser().connectionError()->startsWith(u"Unsupported"_s));
    QVERIFY(f.browser().isConnected());
    QCOMPARE(f.browser().sqliteDatabasePath(), open);
    QCOMPARE(f.browser().tables().size(), 1);
}

void TstDbBrowserSite::serverSettingsComeFromTheEnvFile()
{
    BrowserFixture f;
    const QString project = f.path(u"api"_s);
    // Nothing listens on this port, so the attempt fails quickly and no database server is needed.
    const quint16 closed = TestPorts::freePort();
    QVERIFY(TestFiles::write(project + u"/.env"_s,
                             "DB_CONNECTION=mariadb\nDB_PORT=" + QByteArray::number(closed)
                                 + "\nDB_DATABASE=api\nDB_USERNAME=app\n"));
    const Site site {QUuid::createUuid(), u"api"_s, project, PhpVersion(8, 2), 80, false, {}, {}};
    QVERIFY(!awaitResult(f.browser().connectToSite(site)));
    // The client library's own words about the port the project names.
    QVERIFY2(f.browser().connectionError()->contains(u"ERROR 2002"_s)
                 || f.browser().connectionError()->contains(u"ERROR 2003"_s),
             qPrintable(*f.browser().connectionError()));
    // The value mariadb selects the mysql engine, and both engine and database name stay set
    // although the connection failed.
    QCOMPARE(f.browser().selectedEngine(), DatabaseEngineType::mysql);
    QCOMPARE(f.browser().databaseName(), u"api"_s);
}

// The start must finish once and without an error, and the announcement that arrives after it has
// finished must do no harm.
void TstDbBrowserSite::aServerReadyAsTheWaitTimesOutIsTakenOnce()
{
    // The server a site's .env names is started from the browser, which waits for the database
    // manager's state to change, half a second at a time. Here the server turns ready in the
    // same pass of the event loop in which a half-second wait runs out: the change is announced
    // first, the time-out resumes the start, and the announcement's queued delivery comes after.
    BrowserFixture f;
    const DatabaseKind kind = DatabaseKind::redis;
    QVERIFY(DatabaseTestbed::placeFakeServer(f.stack.app.store().binaryDir() + u'/'
                                             + DatabaseKinds::serverProgram(kind)));
    // It listens but never says it is ready: only the test makes it so.
    qputenv("CALVORA_FAKE_SERVER_MODE", "unready");
    // Runs on failed checks too, while the fixture still exists. The pointer is fetched before the
    // stop because it turns null if the process object is deleted, which counts as ended just like
    // an exit.
    const auto restore = qScopeGuard([&f, kind] {
        qunsetenv("CALVORA_FAKE_SERVER_MODE");
        const QPointer<ServerProcess> process = f.databases.process(kind);
        f.databases.stopAllProcesses();
        QVERIFY(Waiting::until([&process] { return !process || process->hasExited(); },
                               std::chrono::seconds(30)));
    });
    f.databases.setPort(kind, TestPorts::freePort());

    // The coroutine runs up to its first wait before this call returns, so the service is already
    // starting on the next line.
    QCoro::Task<std::optional<QString>> starting = f.browser().startLocalService(kind);
    QVERIFY(f.databases.isStarting(kind));
    // Due long before the browser's wait: in one pass of the timers it runs first.
    QTimer::singleShot(1, &f.databases, [&f, kind] { f.databases.setRunning(kind, true); });
    // Both come due while the thread is busy.
    QThread::msleep(800);
    QCOMPARE(Waiting::awaited(std::move(starting)), std::nullopt);
    // The announcement's delivery, still queued, runs now, and the loop goes on.
    QCoreApplication::processEvents();
    QVERIFY(f.databases.isRunning(kind));
}

QTEST_GUILESS_MAIN(TstDbBrowserSite)
#include "tst_dbbrowser_site.moc"
