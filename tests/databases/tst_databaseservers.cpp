// SPDX-License-Identifier: GPL-3.0-or-later
// The distribution's real servers run by the database services: MariaDB (as MariaDB and as
// MySQL), PostgreSQL and Redis on free ports of 127.0.0.1, found, initialised once, reached with
// the snippet's credentials, stopped, reset, and told apart from servers someone else runs.
#include "databasetestbed.h"
#include "missingtools.h"
#include "testenvironment.h"

#include "app/extensions/sitepanedependencies.h"
#include "childprocess.h"
#include "databases/serverprocess.h"
#include "sites/panes/sitepanedependencies.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int serverStartMs = 90000;

bool installed(const QString &path)
{
    return QFileInfo(path).isExecutable();
}

} // namespace

class TstDatabaseServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void discoveryFindsTheDistributionServers();
    void mariadbAndMysqlStartOnceInitialisedAndConnect_data();
    void mariadbAndMysqlStartOnceInitialisedAndConnect();
    void postgresStartsAndConnects();
    void postgresKeepsOneClusterPerDataFolder();
    void anEarlierSharedClusterStaysWithOneDataFolder();
    void aLongDataFolderPutsTheSocketWhereItFits_data();
    void aLongDataFolderPutsTheSocketWhereItFits();
    void aSocketThatFitsNowhereIsSaidPlainly();
    void redisAnswersAlsoFromTheEnvironmentEditor();
    void aRedisStartedElsewhereIsExternal();
    void resetInitialisesAgain();
    void brokenDataKeepsItsFiles();

private:
    DatabaseManager &manager() { return m_bed->manager(); }
    void requireServers(const QStringList &programs);
    void startAndWait(DatabaseKind kind);
    bool answers(DatabaseKind kind);

    std::unique_ptr<DatabaseTestbed> m_bed;
};

void TstDatabaseServers::initTestCase()
{
    // The servers write into folders the test reads; nothing of the machine's own setup is
    // used or changed.
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
}

void TstDatabaseServers::init()
{
    m_bed = std::make_unique<DatabaseTestbed>(DatabaseTestbed::System::real);
    QVERIFY(m_bed->isValid());
    m_bed->useFreePorts();
}

void TstDatabaseServers::cleanup()
{
    m_bed.reset();
}

void TstDatabaseServers::requireServers(const QStringList &programs)
{
    for (const QString &program : programs) {
        if (installed(program))
            continue;
        SKIP_OR_FAIL_MISSING_TOOL(qPrintable(program + u" is not installed on this machine"_s));
    }
}

void TstDatabaseServers::startAndWait(DatabaseKind kind)
{
    manager().toggle(kind);
    QTRY_VERIFY2_WITH_TIMEOUT(manager().isRunning(kind)
                                  || manager().errors().contains(DatabaseKinds::displayName(kind)),
                              qPrintable(DatabaseKinds::displayName(kind)), serverStartMs);
    // The server's whole reason: a check's message is cut at a thousand characters.
    if (!manager().isRunning(kind))
        QFAIL(qPrintable(manager().errors().value(DatabaseKinds::displayName(kind))));
}

// Connects with the credentials the snippet names: root without a password, postgres with
// trust, Redis without auth.
bool TstDatabaseServers::answers(DatabaseKind kind)
{
    const QString port = QString::number(manager().port(kind));
    ChildRun run;
    if (kind == DatabaseKind::postgresql) {
        run = runChild(u"/usr/bin/psql"_s,
                       {u"-X"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s, port, u"-U"_s, u"postgres"_s,
                        u"-d"_s, u"postgres"_s, u"-tAc"_s, u"SELECT 40 + 2"_s});
        return run.succeeded() && run.stdOut.trimmed() == "42";
    }
    if (kind == DatabaseKind::redis) {
        run = runChild(u"/usr/bin/redis-cli"_s, {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, port, u"ping"_s});
        return run.succeeded() && run.stdOut.trimmed() == "PONG";
    }
    run = runChild(manager().databaseClientPath(kind).value_or(u"/usr/bin/mariadb"_s),
                   {u"--host=127.0.0.1"_s, u"--port="_s + port, u"--user=root"_s,
                    u"--skip-column-names"_s, u"-e"_s, u"SELECT 40 + 2"_s});
    return run.succeeded() && run.stdOut.trimmed() == "42";
}

void TstDatabaseServers::discoveryFindsTheDistributionServers()
{
    requireServers({u"/usr/sbin/mariadbd"_s, u"/usr/lib/postgresql/15/bin/postgres"_s,
                    u"/usr/bin/redis-server"_s});
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::mysql), u"/usr/sbin/mariadbd"_s);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::mariadb), u"/usr/sbin/mariadbd"_s);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::postgresql),
             u"/usr/lib/postgresql/15/bin/postgres"_s);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::redis), u"/usr/bin/redis-server"_s);
}

void TstDatabaseServers::mariadbAndMysqlStartOnceInitialisedAndConnect_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::newRow("MariaDB") << DatabaseKind::mariadb;
    // Debian's MySQL is MariaDB: its --version says so, and it is initialised as MariaDB.
    QTest::newRow("MySQL") << DatabaseKind::mysql;
}

void TstDatabaseServers::mariadbAndMysqlStartOnceInitialisedAndConnect()
{
    QFETCH(DatabaseKind, kind);
    requireServers({u"/usr/sbin/mariadbd"_s, u"/usr/bin/mariadb-install-db"_s});
    startAndWait(kind);
    const QString data = m_bed->dataDirectory(kind);
    QVERIFY(QFileInfo(data + u"/mysql"_s).isDir());
    QVERIFY(answers(kind));
    QVERIFY(QFile::exists(data + u"/mysqld.sock"_s));
    // Its temporary tables live in a folder of its own: a server starting beside it in a shared
    // one would delete them.
    const ChildRun tmpdir = runChild(
        manager().databaseClientPath(kind).value_or(u"/usr/bin/mariadb"_s),
        {u"--host=127.0.0.1"_s, u"--port="_s + QString::number(manager().port(kind)),
         u"--user=root"_s, u"--skip-column-names"_s, u"-e"_s, u"SELECT @@tmpdir"_s});
    QVERIFY(tmpdir.succeeded());
    QCOMPARE(QString::fromUtf8(tmpdir.stdOut.trimmed()), manager().temporaryDirectory(kind));

    // Stopped on request: no error, and the port is free again.
    const quint16 port = quint16(manager().port(kind));
    QPointer<ServerProcess> server = manager().process(kind);
    manager().toggle(kind);
    QTRY_VERIFY_WITH_TIMEOUT(!server || server->hasExited(), 30000);
    QVERIFY(!DatabaseManager::isPortInUse(port));
    QCOMPARE(manager().errorMessage(kind), std::nullopt);

    // The second start finds the folder initialised and keeps its data.
    const QDateTime created = QFileInfo(data + u"/mysql"_s).birthTime();
    startAndWait(kind);
    QVERIFY(answers(kind));
    QCOMPARE(QFileInfo(data + u"/mysql"_s).birthTime(), created);
}

void TstDatabaseServers::postgresStartsAndConnects()
{
    requireServers({u"/usr/lib/postgresql/15/bin/postgres"_s, u"/usr/lib/postgresql/15/bin/initdb"_s,
                    u"/usr/bin/psql"_s});
    startAndWait(DatabaseKind::postgresql);
    const QString data = m_bed->dataDirectory(DatabaseKind::postgresql);
    QVERIFY(QFile::exists(data + u"/PG_VERSION"_s));
    QVERIFY(answers(DatabaseKind::postgresql));
    // The application folder stays private; as root, the server's own user keeps its cluster in
    // the shared folder.
    const QString app = m_bed->config().appSupportDir();
    QCOMPARE(TestFiles::mode(app), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() == 0) {
        QVERIFY2(!data.startsWith(app + u'/'), qPrintable(data));
        QCOMPARE(QFileInfo(data).owner(), u"postgres"_s);
    }
    const quint16 port = quint16(manager().port(DatabaseKind::postgresql));
    QPointer<ServerProcess> server = manager().process(DatabaseKind::postgresql);
    manager().toggle(DatabaseKind::postgresql);
    QTRY_VERIFY_WITH_TIMEOUT(!server || server->hasExited(), 30000);
    QVERIFY(!DatabaseManager::isPortInUse(port));
    QCOMPARE(manager().errorMessage(DatabaseKind::postgresql), std::nullopt);
}

// As root the server runs as its own user, with its cluster under the shared root: two data
// folders (two homes, a second instance) each keep their own, and a reset of one leaves the
// other's databases. The server is always reached as its superuser, never as root.
void TstDatabaseServers::postgresKeepsOneClusterPerDataFolder()
{
    requireServers({u"/usr/lib/postgresql/15/bin/postgres"_s,
                    u"/usr/lib/postgresql/15/bin/initdb"_s, u"/usr/bin/psql"_s});
    if (::geteuid() != 0)
        QSKIP("PostgreSQL runs as a user of its own only when the application runs as root");
    DatabaseTestbed second(DatabaseTestbed::System::real);
    QVERIFY(second.isValid());
    second.useFreePorts();
    second.manager().setSharedDataRoot(manager().sharedDataRoot());
    const auto sql = [](DatabaseManager &servers, const QString &statement) {
        const ChildRun run
            = runChild(u"/usr/bin/psql"_s,
                       {u"-X"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                        QString::number(servers.port(DatabaseKind::postgresql)), u"-U"_s,
                        u"postgres"_s, u"-d"_s, u"postgres"_s, u"-tAc"_s, statement});
        return run.succeeded() ? QString::fromUtf8(run.stdOut.trimmed())
                               : u"failed: "_s + QString::fromUtf8(run.stdErr);
    };
    const QString kept = u"SELECT count(*) FROM pg_database WHERE datname = 'kept'"_s;

    startAndWait(DatabaseKind::postgresql);
    QCOMPARE(sql(manager(), u"CREATE DATABASE kept"_s), u"CREATE DATABASE"_s);
    second.manager().toggle(DatabaseKind::postgresql);
    QTRY_VERIFY2_WITH_TIMEOUT(second.manager().isRunning(DatabaseKind::postgresql)
                                  || second.manager().errorMessage(DatabaseKind::postgresql),
                              "the second PostgreSQL", serverStartMs);
    QCOMPARE(second.manager().errorMessage(DatabaseKind::postgresql), std::nullopt);

    const QString root = manager().sharedDataRoot() + u'/';
    const QString first = m_bed->dataDirectory(DatabaseKind::postgresql);
    const QString other = second.dataDirectory(DatabaseKind::postgresql);
    QVERIFY2(first != other, qPrintable(first));
    QVERIFY2(first.startsWith(root) && other.startsWith(root), qPrintable(first + u' ' + other));
    QCOMPARE(sql(second.manager(), kept), u"0"_s);

    // Whatever the server logged since it started comes before this warning.
    QCOMPARE(sql(manager(), u"DO $$ BEGIN RAISE WARNING 'logged-after-start'; END $$"_s), u"DO"_s);
    ServerProcess *server = manager().process(DatabaseKind::postgresql);
    QVERIFY(server);
    QTRY_VERIFY_WITH_TIMEOUT(server->errorOutput().contains(u"logged-after-start"_s), 20000);
    QVERIFY2(!server->errorOutput().contains(u"role \"root\""_s),
             qPrintable(server->errorOutput()));

    QVERIFY(Waiting::awaited(second.manager().resetDataDirectory(DatabaseKind::postgresql)));
    QVERIFY(QDir(other).isEmpty());
    QVERIFY(QFileInfo::exists(first + u"/PG_VERSION"_s));
    QCOMPARE(sql(manager(), kept), u"1"_s);
}

// The cluster every data folder shared before stays with the first one that comes along, with
// its databases; the next gets one of its own.
void TstDatabaseServers::anEarlierSharedClusterStaysWithOneDataFolder()
{
    if (::geteuid() != 0)
        QSKIP("PostgreSQL runs as a user of its own only when the application runs as root");
    const QString earlier = manager().sharedDataRoot() + u"/postgresql"_s;
    QVERIFY(TestFiles::write(earlier + u"/PG_VERSION"_s, "15\n"));
    QVERIFY(TestFiles::write(earlier + u"/base/kept"_s, "databases"));

    const QString taken = m_bed->dataDirectory(DatabaseKind::postgresql);
    QVERIFY(taken != earlier);
    QVERIFY(!QFileInfo::exists(earlier));
    QCOMPARE(TestFiles::read(taken + u"/base/kept"_s), QByteArray("databases"));

    DatabaseTestbed second(DatabaseTestbed::System::real);
    second.manager().setSharedDataRoot(manager().sharedDataRoot());
    const QString own = second.dataDirectory(DatabaseKind::postgresql);
    QVERIFY(own != taken);
    QVERIFY(QDir(own).isEmpty());
}

namespace {

// An application folder whose sockets would not fit the kernel's 107 bytes in its data folders.
const QString longFolder = u"home-of-a-user-with-a-long-name/.local/share/calvora-data-kept-on-"
                           u"a-second-disk/ApplicationSupport/and-one-more-level"_s;

} // namespace

void TstDatabaseServers::aLongDataFolderPutsTheSocketWhereItFits_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("program");
    QTest::newRow("MariaDB") << DatabaseKind::mariadb << u"/usr/sbin/mariadbd"_s;
    QTest::newRow("PostgreSQL") << DatabaseKind::postgresql
                                << u"/usr/lib/postgresql/15/bin/postgres"_s;
}

void TstDatabaseServers::aLongDataFolderPutsTheSocketWhereItFits()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, program);
    requireServers({program});
    m_bed = std::make_unique<DatabaseTestbed>(DatabaseTestbed::System::real, longFolder);
    m_bed->useFreePorts();
    const qint64 port = manager().port(kind);
    QVERIFY(QFileInfo(m_bed->config().appSupportDir()).absoluteFilePath().size() > 107);
    startAndWait(kind);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(answers(kind));
    const std::optional<QString> socket = manager().socketPath(kind, port);
    QVERIFY(socket);
    QVERIFY2(QFileInfo(*socket).exists(), qPrintable(*socket));
    QVERIFY2(QFile::encodeName(*socket).size() <= 107, qPrintable(*socket));
    if (kind == DatabaseKind::mariadb) {
        QCOMPARE(manager().mysqlSocket(port), socket);
        // Only the user reaches it.
        QCOMPARE(TestFiles::mode(QFileInfo(*socket).path()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The next run of the application finds the same socket, and takes the server over.
    DatabaseManager later(DatabaseManager::Collaborators {
        m_bed->config(), m_bed->binaries(), m_bed->downloads(), m_bed->defaults(),
        m_bed->desktop(), m_bed->presenter()});
    later.setSharedDataRoot(manager().sharedDataRoot());
    later.setPort(kind, port);
    QVERIFY(Waiting::succeeds(later.discoverServices()));
    QVERIFY(later.process(kind));
    QVERIFY(later.process(kind)->isAdopted());
    QCOMPARE(later.socketPath(kind, port), socket);
    if (kind == DatabaseKind::mariadb)
        QCOMPARE(later.mysqlSocket(port), socket);
}

// No folder of ours gives the socket a path the kernel takes: the start says so, in words.
void TstDatabaseServers::aSocketThatFitsNowhereIsSaidPlainly()
{
    requireServers({u"/usr/sbin/mariadbd"_s, u"/usr/bin/mariadb-install-db"_s});
    QTemporaryDir runtimeRoot;
    const QString runtime = runtimeRoot.filePath(longFolder);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto restore = qScopeGuard([&previous] {
        if (previous.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", previous);
    });
    m_bed = std::make_unique<DatabaseTestbed>(DatabaseTestbed::System::real, longFolder);
    m_bed->useFreePorts();
    // The last place a socket may go, the temporary folder, is as deep.
    QTemporaryDir temporaryRoot;
    const QString temporary = temporaryRoot.filePath(longFolder);
    QVERIFY(QDir().mkpath(temporary));
    const QByteArray previousTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const auto restoreTemporary
        = qScopeGuard([&previousTemporary] { qputenv("TMPDIR", previousTemporary); });

    manager().toggle(DatabaseKind::mariadb);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errors().contains(u"MariaDB"_s), serverStartMs);
    const QString error = manager().errors().value(u"MariaDB"_s);
    QVERIFY2(error.startsWith(u"MariaDB cannot start: the path of its socket, "_s
                              + m_bed->dataDirectory(DatabaseKind::mariadb)
                              + u"/mysqld.sock, is longer than the 107 bytes"_s),
             qPrintable(error));
    QVERIFY(!manager().isRunning(DatabaseKind::mariadb));
}

void TstDatabaseServers::redisAnswersAlsoFromTheEnvironmentEditor()
{
    requireServers({u"/usr/bin/redis-server"_s, u"/usr/bin/redis-cli"_s});
    startAndWait(DatabaseKind::redis);
    QVERIFY(answers(DatabaseKind::redis));
    manager().toggle(DatabaseKind::redis);

    // The environment editor's "Start Redis" starts the application's own Redis service.
    DatabaseManager &shared = DatabaseManager::shared();
    shared.setPort(DatabaseKind::redis, TestPorts::freePort());
    const SitePaneDependencies deps = sharedSitePaneDependencies();
    QVERIFY(deps.launchRedis);
    deps.launchRedis();
    QTRY_VERIFY_WITH_TIMEOUT(shared.isRunning(DatabaseKind::redis), serverStartMs);
    const ChildRun ping = runChild(u"/usr/bin/redis-cli"_s,
                                   {u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                                    QString::number(shared.port(DatabaseKind::redis)), u"ping"_s});
    QCOMPARE(ping.stdOut.trimmed(), QByteArray("PONG"));
    QPointer<ServerProcess> server = shared.process(DatabaseKind::redis);
    shared.stopAllProcesses();
    QTRY_VERIFY_WITH_TIMEOUT(!server || server->hasExited(), 30000);
}

void TstDatabaseServers::aRedisStartedElsewhereIsExternal()
{
    requireServers({u"/usr/bin/redis-server"_s});
    QTemporaryDir elsewhere;
    QProcess foreign;
    const qint64 redisPort = manager().port(DatabaseKind::redis);
    foreign.start(u"/usr/bin/redis-server"_s,
                  {u"--port"_s, QString::number(redisPort), u"--bind"_s, u"127.0.0.1"_s,
                   u"--dir"_s, elsewhere.path(), u"--save"_s, u""_s});
    QVERIFY(foreign.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(DatabaseManager::isPortInUse(quint16(redisPort)), 10000);

    // While it runs, another program on the port the service is set to is no Redis at all.
    QTcpServer impostor;
    QVERIFY(impostor.listen(QHostAddress::LocalHost, TestPorts::freePort()));
    manager().setPort(DatabaseKind::redis, impostor.serverPort());
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(!manager().externallyRunningKinds().contains(DatabaseKind::redis));
    QVERIFY(!manager().isRunning(DatabaseKind::redis));
    impostor.close();

    manager().setPort(DatabaseKind::redis, redisPort);
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(manager().externallyRunningKinds().contains(DatabaseKind::redis));
    QVERIFY(manager().isRunning(DatabaseKind::redis));
    manager().toggle(DatabaseKind::redis);
    QVERIFY(manager().errors().value(u"Redis"_s).contains(u"is running outside Calvora"_s));
    manager().stopAllProcesses();
    QVERIFY(!foreign.waitForFinished(500));
    foreign.terminate();
    QVERIFY(foreign.waitForFinished(10000));
}

void TstDatabaseServers::resetInitialisesAgain()
{
    requireServers({u"/usr/sbin/mariadbd"_s, u"/usr/bin/mariadb-install-db"_s});
    startAndWait(DatabaseKind::mariadb);
    QVERIFY(answers(DatabaseKind::mariadb));
    QVERIFY(runChild(manager().databaseClientPath(DatabaseKind::mariadb).value(),
                     {u"--host=127.0.0.1"_s,
                      u"--port="_s + QString::number(manager().port(DatabaseKind::mariadb)),
                      u"--user=root"_s, u"-e"_s, u"CREATE DATABASE kept"_s})
                .succeeded());
    // The reset waits for the running server before it deletes anything.
    QVERIFY(Waiting::awaited(manager().resetDataDirectory(DatabaseKind::mariadb)));
    QVERIFY(QDir(m_bed->dataDirectory(DatabaseKind::mariadb)).isEmpty());
    startAndWait(DatabaseKind::mariadb);
    QVERIFY(answers(DatabaseKind::mariadb));
    QVERIFY(!QFileInfo::exists(m_bed->dataDirectory(DatabaseKind::mariadb) + u"/kept"_s));
}

void TstDatabaseServers::brokenDataKeepsItsFiles()
{
    requireServers({u"/usr/sbin/mariadbd"_s, u"/usr/lib/postgresql/15/bin/initdb"_s});
    // A MariaDB folder that says it is initialised but holds garbage: the server fails, the
    // card says why, nothing is deleted.
    const QString mariadb = m_bed->dataDirectory(DatabaseKind::mariadb);
    QVERIFY(QDir().mkpath(mariadb + u"/mysql"_s));
    QVERIFY(TestFiles::write(mariadb + u"/ibdata1"_s, QByteArray(4096, 'x')));
    manager().toggle(DatabaseKind::mariadb);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errors().contains(u"MariaDB"_s), serverStartMs);
    QVERIFY(!manager().isRunning(DatabaseKind::mariadb));
    QVERIFY(!manager().errors().value(u"MariaDB"_s).isEmpty());
    QCOMPARE(TestFiles::read(mariadb + u"/ibdata1"_s), QByteArray(4096, 'x'));

    // A PostgreSQL folder with someone's files but no cluster: initdb refuses, files stay.
    const QString postgres = m_bed->dataDirectory(DatabaseKind::postgresql);
    QVERIFY(TestFiles::write(postgres + u"/notes.txt"_s, "mine"));
    manager().toggle(DatabaseKind::postgresql);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errors().contains(u"PostgreSQL"_s), serverStartMs);
    QVERIFY2(manager().errors().value(u"PostgreSQL"_s).startsWith(u"Could not initialize PostgreSQL: "_s),
             qPrintable(manager().errors().value(u"PostgreSQL"_s)));
    QCOMPARE(TestFiles::read(postgres + u"/notes.txt"_s), QByteArray("mine"));
}

QTEST_GUILESS_MAIN(TstDatabaseServers)
#include "tst_databaseservers.moc"
