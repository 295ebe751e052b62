// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/databasebrowser.h"

#include "core/configstore.h"
#include "core/databasekind.h"
#include "core/envfile.h"
#include "core/errorpresenter.h"
#include "databases/browser/serveroutput.h"
#include "databases/browser/serverstatements.h"
#include "databases/browser/sqlitejobs.h"
#include "databases/browser/sqliteworker.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "sites/envfiles.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

QString validationMessage(DatabaseEngineType engine)
{
    return u"Enter a valid "_s + DatabaseEngines::name(engine)
        + u" host, port, database, and username."_s;
}

} // namespace

DatabaseBrowser::DatabaseBrowser(Collaborators collaborators, AdminerRelease adminer,
                                 QObject *parent)
    : QObject(parent)
    , m_config(collaborators.config)
    , m_sites(collaborators.sites)
    , m_nginx(collaborators.nginx)
    , m_databases(collaborators.databases)
    , m_presenter(collaborators.presenter)
    , m_desktop(collaborators.desktop)
    , m_adminer(std::move(adminer))
    , m_curlProgram(u"/usr/bin/curl"_s)
    , m_mysqlSocket([this](qint64 port) {
        if (std::optional<QString> managed = m_databases.mysqlSocket(port))
            return managed;
        return ServerClients::systemMySqlSocket(port);
    })
    , m_sqlite(std::make_unique<SqliteWorker>())
{
    connect(&m_config, &ConfigStore::configChanged, this, &DatabaseBrowser::adminerHostChanged);
}

DatabaseBrowser::~DatabaseBrowser()
{
    m_generationStop.request_stop();
    m_queryStop.request_stop();
}

DatabaseBrowser &DatabaseBrowser::shared()
{
    static DatabaseBrowser instance(
        Collaborators {ConfigStore::shared(), SiteManager::shared(), NginxManager::shared(),
                       DatabaseManager::shared(), ErrorPresenter::shared(), Desktop::shared()});
    return instance;
}

void DatabaseBrowser::setMySqlSocketLookup(std::function<std::optional<QString>(qint64)> lookup)
{
    m_mysqlSocket = std::move(lookup);
}

// Published state ------------------------------------------------------------------------------

void DatabaseBrowser::setSelectedEngine(DatabaseEngineType engine)
{
    if (m_selectedEngine == engine)
        return;
    m_selectedEngine = engine;
    Q_EMIT selectedEngineChanged();
}

void DatabaseBrowser::setTables(QList<DbTable> tables)
{
    m_tables = std::move(tables);
    Q_EMIT tablesChanged();
}

void DatabaseBrowser::setConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    Q_EMIT isConnectedChanged();
}

void DatabaseBrowser::setConnectionError(const std::optional<QString> &error)
{
    if (m_connectionError == error)
        return;
    m_connectionError = error;
    Q_EMIT connectionErrorChanged();
}

void DatabaseBrowser::setDatabaseName(const QString &name)
{
    if (m_databaseName == name)
        return;
    m_databaseName = name;
    Q_EMIT databaseNameChanged();
}

void DatabaseBrowser::setSqliteDatabasePath(const std::optional<QString> &path)
{
    if (m_sqliteDatabasePath == path)
        return;
    m_sqliteDatabasePath = path;
    Q_EMIT sqliteDatabasePathChanged();
}

void DatabaseBrowser::setProvisioningAdminer(bool provisioning)
{
    if (m_isProvisioningAdminer == provisioning)
        return;
    m_isProvisioningAdminer = provisioning;
    Q_EMIT isProvisioningAdminerChanged();
}

void DatabaseBrowser::setAdminerStatus(const std::optional<QString> &status)
{
    if (m_adminerStatus == status)
        return;
    m_adminerStatus = status;
    Q_EMIT adminerStatusChanged();
}

void DatabaseBrowser::setAdminerError(const std::optional<QString> &error)
{
    if (m_adminerError == error)
        return;
    m_adminerError = error;
    Q_EMIT adminerErrorChanged();
}

void DatabaseBrowser::setRunningQueries(int count)
{
    const bool wasRunning = m_runningQueries > 0;
    m_runningQueries = count;
    if (wasRunning != (count > 0))
        Q_EMIT isRunningQueryChanged();
}

void DatabaseBrowser::updateTable(const QUuid &id, const std::function<void(DbTable &)> &change)
{
    for (DbTable &table : m_tables) {
        if (table.id == id) {
            change(table);
            Q_EMIT tablesChanged();
            return;
        }
    }
}

// Connection lifecycle ------------------------------------------------------------------------

QUuid DatabaseBrowser::renewGeneration()
{
    m_connectionGeneration = QUuid::createUuid();
    // Whatever still runs for the old connection would only be dropped: end it.
    m_generationStop.request_stop();
    m_generationStop = std::stop_source();
    m_listing = QUuid();
    return m_connectionGeneration;
}

void DatabaseBrowser::closeSQLite()
{
    m_sqlite->close();
}

void DatabaseBrowser::disconnect()
{
    renewGeneration();
    closeSQLite();
    m_serverConnection.reset();
    setSqliteDatabasePath(std::nullopt);
    setTables({});
    setConnected(false);
    setConnectionError(std::nullopt);
}

QThreadPool &DatabaseBrowser::clientThreads()
{
    // Never destroyed: at exit a destructor would wait for every client still running.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

ServerClientSetup DatabaseBrowser::clientSetup() const
{
    return {m_databases.clientCandidatePaths(DatabaseKind::mysql),
            m_databases.clientCandidatePaths(DatabaseKind::postgresql), m_config.binaryDir(),
            m_mysqlSocket};
}

QCoro::Task<QList<DatabaseCommandResult>>
DatabaseBrowser::runInBackground(QList<ServerStatements::Command> commands,
                                 ProjectDatabaseConnection connection, bool readOnly,
                                 std::stop_token stop)
{
    const ServerClientSetup setup = clientSetup();
    QFuture<QList<DatabaseCommandResult>> future
        = QtConcurrent::run(&clientThreads(), [commands, connection, readOnly, setup, stop] {
              QList<DatabaseCommandResult> results;
              for (const ServerStatements::Command &command : commands)
                  results << ServerClients::runServerCommand(
                      command.statement, connection, command.includeHeaders, readOnly, setup, stop);
              return results;
          });
    QList<DatabaseCommandResult> results = co_await future;
    co_return results;
}

QCoro::Task<DatabaseCommandResult>
DatabaseBrowser::runInBackground(QString statement, ProjectDatabaseConnection connection,
                                 bool includeHeaders, bool readOnly, std::stop_token stop)
{
    const QList<ServerStatements::Command> commands {{statement, includeHeaders}};
    QCoro::Task<QList<DatabaseCommandResult>> running
        = runInBackground(commands, connection, readOnly, stop);
    QList<DatabaseCommandResult> results = co_await std::move(running);
    co_return results.constFirst();
}

// SQLite ----------------------------------------------------------------------------------------

QCoro::Task<void> DatabaseBrowser::openSQLite(QString path)
{
    disconnect();
    setSelectedEngine(DatabaseEngineType::sqlite);
    m_serverConnection.reset();
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<SqliteJobs::OpenOutcome> opening = m_sqlite->post(
        [path](SqliteDatabase &database, const std::stop_token &) {
            return SqliteJobs::open(database, path);
        },
        {}, false);
    const SqliteJobs::OpenOutcome outcome = co_await opening;
    // A newer connection or a disconnect has posted its own close behind this open.
    if (!self || m_connectionGeneration != generation)
        co_return;
    if (!outcome.isOpen) {
        setConnectionError(outcome.error);
        setConnected(false);
        co_return;
    }
    setSqliteDatabasePath(path);
    setConnected(true);
    setConnectionError(std::nullopt);
    QList<DbTable> tables;
    for (const QString &name : outcome.tables)
        tables << DbTable {QUuid::createUuid(), name, -1, {}, {}, {}};
    m_listing = QUuid::createUuid();
    setTables(std::move(tables));
    co_await countSQLiteRows(m_listing);
}

QCoro::Task<void> DatabaseBrowser::loadSQLiteTables()
{
    if (!m_sqliteDatabasePath)
        co_return;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<std::optional<QStringList>> listing
        = m_sqlite->post([](SqliteDatabase &database,
                            const std::stop_token &) { return SqliteJobs::tableNames(database); },
                         generationStop());
    const std::optional<QStringList> names = co_await listing;
    if (!self || m_connectionGeneration != generation)
        co_return;
    QList<DbTable> tables;
    for (const QString &name : names.value_or(QStringList()))
        tables << DbTable {QUuid::createUuid(), name, -1, {}, {}, {}};
    m_listing = QUuid::createUuid();
    setTables(std::move(tables));
    co_await countSQLiteRows(m_listing);
}

// One table at a time, so that a query or a load asked for meanwhile runs between two counts.
QCoro::Task<void> DatabaseBrowser::countSQLiteRows(QUuid listing)
{
    QList<QPair<QUuid, QString>> pending;
    for (const DbTable &table : std::as_const(m_tables))
        pending.append({table.id, table.name});
    const QPointer<DatabaseBrowser> self(this);
    for (const auto &[id, name] : pending) {
        if (m_listing != listing)
            co_return;
        QFuture<qint64> counting = m_sqlite->post(
            [name](SqliteDatabase &database, const std::stop_token &stop) -> qint64 {
                return stop.stop_requested() ? 0 : SqliteJobs::countRows(database, name);
            },
            generationStop());
        const qint64 count = co_await counting;
        if (!self || m_listing != listing)
            co_return;
        updateTable(id, [count](DbTable &table) { table.rowCount = count; });
    }
}

// Servers ---------------------------------------------------------------------------------------

QCoro::Task<void> DatabaseBrowser::connectMySQL(QString host, qint64 port, QString username,
                                                QString password, QString database)
{
    return connectServer({DatabaseEngineType::mysql, host, port, database, username, password});
}

QCoro::Task<void> DatabaseBrowser::connectPostgres(QString host, qint64 port, QString username,
                                                   QString password, QString database)
{
    return connectServer(
        {DatabaseEngineType::postgresql, host, port, database, username, password});
}

QCoro::Task<void> DatabaseBrowser::connectServer(ProjectDatabaseConnection connection)
{
    closeSQLite();
    const QUuid generation = renewGeneration();
    setSelectedEngine(connection.engine);
    m_serverConnection.reset();
    setSqliteDatabasePath(std::nullopt);
    setDatabaseName(connection.database);
    setConnected(false);
    setConnectionError(std::nullopt);
    if (!ServerStatements::isValidServerConnection(connection)) {
        setConnectionError(validationMessage(connection.engine));
        co_return;
    }
    const QPointer<DatabaseBrowser> self(this);
    const DatabaseCommandResult result
        = co_await runInBackground(ServerStatements::tableListStatement(connection), connection,
                                   false, true, generationStop());
    if (!self || m_connectionGeneration != generation)
        co_return;
    if (result.exitCode != 0) {
        setConnectionError(result.stdErr.isEmpty() ? result.stdOut : result.stdErr);
        setConnected(false);
        co_return;
    }
    m_serverConnection = connection;
    setConnected(true);
    setConnectionError(std::nullopt);
    setTables(ServerOutput::parseTables(connection.engine, result.stdOut));
}

// A site ----------------------------------------------------------------------------------------

QCoro::Task<bool> DatabaseBrowser::connectToSite(Site site)
{
    const QDir project(site.path);
    const QString fallback = project.filePath(u"database/database.sqlite"_s);
    const QPointer<DatabaseBrowser> self(this);

    const std::optional<QString> text = EnvFiles::readUtf8File(project.filePath(u".env"_s));
    if (text) {
        const QMap<QString, QString> env = EnvFile::parse(*text);
        const std::optional<ProjectDatabaseConnection> connection
            = ServerStatements::connectionFromEnv(env);
        if (!connection) {
            const QString value = env.value(u"DB_CONNECTION"_s);
            if (!value.isEmpty()) {
                setConnectionError(u"Unsupported DB_CONNECTION value '"_s + value
                                   + u"'. Calvora can browse sqlite, mysql/mariadb, and "
                                     "pgsql/postgresql projects."_s);
                co_return false;
            }
        } else if (connection->engine == DatabaseEngineType::sqlite) {
            const QString configured = env.value(u"DB_DATABASE"_s).trimmed();
            QString file = fallback;
            if (!configured.isEmpty() && configured != u":memory:")
                file = configured.startsWith(u'/') ? configured : project.filePath(configured);
            if (!QFileInfo::exists(file)) {
                setConnectionError(u"Configured SQLite database was not found at "_s + file + u'.');
                co_return false;
            }
            co_await openSQLite(file);
            co_return self &&m_isConnected;
        } else {
            co_await connectServer(*connection);
            co_return self &&m_isConnected;
        }
    }
    if (!QFileInfo::exists(fallback)) {
        setConnectionError(
            u"No configured project database or database/database.sqlite file was found."_s);
        co_return false;
    }
    co_await openSQLite(fallback);
    co_return self &&m_isConnected;
}
