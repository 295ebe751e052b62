// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/databasebrowser.h"

#include "core/configstore.h"
#include "core/databasekind.h"
#include "core/envfile.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/signalwait.h"
#include "databases/browser/serverjobs.h"
#include "databases/browser/serverstatements.h"
#include "databases/browser/serverworker.h"
#include "databases/browser/sqlitejobs.h"
#include "databases/browser/sqliteworker.h"
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"
#include "databases/databasesecrets.h"
#include "platform/desktop.h"
#include "sites/envfiles.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <QCoroFuture>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Holds one database connection at a time, to a SQLite file or to a server, and publishes its
// tables, status and errors through change signals. A connect call drops the old connection, posts
// a job to a worker and awaits its future. Once resumed, the SQLite and server coroutines check a
// QPointer and the generation or listing id they took earlier before they publish, since the
// browser may be gone or a newer connection may have taken over. connectToSite picks the database
// from a project's .env file and goes through the same connect calls, while the service helpers
// find and start a stopped local server.
QString validationMessage(DatabaseEngineType engine)
{
    return u"Enter a valid "_s + DatabaseEngines::name(engine)
        + u" host, port, database, and username."_s;
}

// The socket of the distribution's own server, for its standard port.
std::optional<QString> systemMySqlSocket(qint64 port)
{
    // The path below belongs to the server on 3306, so a connection meant for port 3307 gets no
    // socket here and cannot land on the wrong server.
    if (port != 3306)
        return std::nullopt;
    const QString socket = u"/run/mysqld/mysqld.sock"_s;
    if (!QFileInfo::exists(socket))
        return std::nullopt;
    return socket;
}

bool isThisMachine(const QString &host)
{
    const QString name = host.trimmed().toLower();
    return name == u"127.0.0.1" || name == u"localhost" || name == u"::1";
}

// The name the reading login's password is kept under.
QString readingServerKey(const ProjectDatabaseConnection &connection)
{
    return DatabaseEngines::name(connection.engine).toLower() + u':'
        + QString::number(connection.port);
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
        // The database manager's own socket wins; the distribution's path is tried only when the
        // manager has none for the port. The lambda reaches m_databases through this, so it must
        // not be used after the browser is gone.
        if (std::optional<QString> managed = m_databases.mysqlSocket(port))
            return managed;
        return systemMySqlSocket(port);
    })
    , m_sqlite(std::make_unique<SqliteWorker>())
    , m_server(std::make_unique<ServerWorker>())
{
    // Passes on every configuration change, whether or not it touches the local domain, so a
    // listener has to read adminerHost() again and may find the same value.
    connect(&m_config, &ConfigStore::configChanged, this, &DatabaseBrowser::adminerHostChanged);
}

DatabaseBrowser::~DatabaseBrowser()
{
    // Asks running jobs to stop before the worker members are destroyed, which happens after this
    // body. The destructor is defined here because the header only forward-declares the worker
    // types that the unique_ptrs delete.
    m_generationStop.request_stop();
    m_queryStop.request_stop();
}

DatabaseBrowser &DatabaseBrowser::shared()
{
    // Built at the first call, without a QObject parent, and kept until the program exits.
    static DatabaseBrowser instance(
        Collaborators {ConfigStore::shared(), SiteManager::shared(), NginxManager::shared(),
                       DatabaseManager::shared(), ErrorPresenter::shared(), Desktop::shared()});
    return instance;
}

void DatabaseBrowser::setMySqlSocketLookup(SocketLookup lookup)
{
    // connectServer copies the lookup into its job, so a new one applies from the next connect on
    // and not to a job already posted.
    m_mysqlSocket = std::move(lookup);
}

// Published state ------------------------------------------------------------------------------

void DatabaseBrowser::setSelectedEngine(DatabaseEngineType engine)
{
    // The early return on an equal value keeps a slot that writes the same value back from
    // looping. The value is stored before the signal so that slots read the new one; the setters
    // of the same shape below follow this order.
    if (m_selectedEngine == engine)
        return;
    m_selectedEngine = engine;
    Q_EMIT selectedEngineChanged();
}

void DatabaseBrowser::setTables(QList<DbTable> tables)
{
    // Signals without comparing, since a fresh SQLite listing carries new ids even when the table
    // names are the same.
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
    // Listeners hear only the change between idle and busy: 0 to 1 signals, 1 to 2 is silent, 2 to
    // 1 is silent and 1 to 0 signals again.
    const bool wasRunning = m_runningQueries > 0;
    m_runningQueries = count;
    if (wasRunning != (count > 0))
        Q_EMIT isRunningQueryChanged();
}

void DatabaseBrowser::updateTable(const QUuid &id, const std::function<void(DbTable &)> &change)
{
    // Looks the entry up by id because the list may have been replaced while a job ran; an id that
    // is no longer listed changes nothing and sends no signal.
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
    // A stop source cannot be rearmed once it was stopped, so the new generation needs its own.
    // Tokens handed out earlier stay tied to the old source and remain stopped.
    m_generationStop = std::stop_source();
    // The null id matches no count under way, so countSQLiteRows leaves at its next check.
    m_listing = QUuid();
    return m_connectionGeneration;
}

void DatabaseBrowser::closeSQLite()
{
    m_sqlite->close();
}

void DatabaseBrowser::closeServer()
{
    m_server->close();
    m_serverConnection.reset();
}

void DatabaseBrowser::disconnect()
{
    // Comes first so that a coroutine still waiting on the old connection finds another generation
    // when it resumes and publishes nothing over the state cleared below.
    renewGeneration();
    closeSQLite();
    closeServer();
    setSqliteDatabasePath(std::nullopt);
    setTables({});
    setConnected(false);
    setConnectionError(std::nullopt);
}

// SQLite ----------------------------------------------------------------------------------------

QCoro::Task<void> DatabaseBrowser::openSQLite(QString path)
{
    disconnect();
    setSelectedEngine(DatabaseEngineType::sqlite);
    m_serverConnection.reset();
    // Read after disconnect(), which renews the generation; a value taken before it would never
    // match, and the open would drop its own result.
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    // The job captures the path by value because it runs on the worker. Its empty stop token can
    // never report a stop, unlike the generation's token that listing and counting use.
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
        tables << DbTable {QUuid::createUuid(), name, -1, {}, {}, {}, false};
    // The names are published before any count, so the list appears at once. The new listing id
    // admits the counts started below and shuts out those of an earlier listing.
    m_listing = QUuid::createUuid();
    setTables(std::move(tables));
    co_await countSQLiteRows(m_listing);
}

QCoro::Task<void> DatabaseBrowser::loadSQLiteTables()
{
    // The path is set only after a successful open, so it doubles as the sign that a SQLite file
    // is in use.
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
    // A listing that comes back without a value is treated as no tables, and the old entries give
    // way to an empty list.
    for (const QString &name : names.value_or(QStringList()))
        tables << DbTable {QUuid::createUuid(), name, -1, {}, {}, {}, false};
    m_listing = QUuid::createUuid();
    setTables(std::move(tables));
    co_await countSQLiteRows(m_listing);
}

// One table at a time, so that a query or a load asked for meanwhile runs between two counts.
QCoro::Task<void> DatabaseBrowser::countSQLiteRows(QUuid listing)
{
    // Ids and names are copied up front because m_tables can be replaced during each co_await,
    // which would break a loop running over it directly.
    QList<QPair<QUuid, QString>> pending;
    for (const DbTable &table : std::as_const(m_tables))
        pending.append({table.id, table.name});
    const QPointer<DatabaseBrowser> self(this);
    for (const auto &[id, name] : pending) {
        if (m_listing != listing)
            co_return;
        QFuture<qint64> counting = m_sqlite->post(
            [name](SqliteDatabase &database, const std::stop_token &stop) -> qint64 {
                // The 0 of a stopped job is not shown: whatever requests that stop also clears
                // m_listing or destroys the browser, so the check after the await leaves first.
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
    // The database goes before the username here, unlike in the parameter list. All of these are
    // strings, so a swapped pair would still compile.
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
    // The connection parameter is taken by value so that the coroutine keeps its own copy across
    // the wait; a reference could dangle once the caller has returned.
    closeSQLite();
    const QUuid generation = renewGeneration();
    setSelectedEngine(connection.engine);
    closeServer();
    setSqliteDatabasePath(std::nullopt);
    setDatabaseName(connection.database);
    setConnected(false);
    setConnectionError(std::nullopt);
    // Runs after the old connection was dropped, so invalid input leaves the browser disconnected
    // with an error and posts no job.
    if (!ServerStatements::isValidServerConnection(connection)) {
        setConnectionError(validationMessage(connection.engine));
        co_return;
    }
    const QPointer<DatabaseBrowser> self(this);
    // A server of this machine gets the browser's reading login, its password renewed at every
    // connect by a login that may manage logins. The login is this install's own: another
    // install's connect renews, and grants, nothing of it.
    std::optional<ReadingLogin> reading;
    const QString serverKey = readingServerKey(connection);
    if (isThisMachine(connection.host)) {
        try {
            reading = ReadingLogin {readingLoginName(),
                                    m_databases.secrets().readingLoginPassword(serverKey),
                                    DatabaseSecrets::randomKey()};
        } catch (const std::exception &error) {
            // A failure here does not end the connect: reading stays empty and the job runs with
            // the connection as it was passed in.
            logDebug(u"No reading login for the database browser: "_s
                       + QString::fromUtf8(error.what()));
        }
    }
    QFuture<ServerJobs::TableList> connecting = m_server->post(
        [connection, reading, socketFor = m_mysqlSocket](ServerLink &link,
                                                         const std::stop_token &stop) {
            return ServerJobs::connect(link, connection, socketFor, stop, reading);
        },
        generationStop());
    const ServerJobs::TableList outcome = co_await connecting;
    if (!self)
        co_return;
    // Kept before the generation check, because the server has already taken the new password even
    // if another connection was chosen meanwhile. Skipping it would leave an outdated password for
    // the next connect.
    if (outcome.tookFreshPassword && reading)
        m_databases.secrets().keepReadingLoginPassword(serverKey, reading->freshPassword);
    if (m_connectionGeneration != generation)
        co_return;
    if (outcome.error) {
        setConnectionError(outcome.error);
        setConnected(false);
        co_return;
    }
    m_serverConnection = connection;
    setConnected(true);
    setConnectionError(std::nullopt);
    setTables(outcome.tables);
}

QString DatabaseBrowser::readingLoginName()
{
    return ReadingLogin::family() + u'_' + m_databases.secrets().readingLoginId();
}

// Local services ---------------------------------------------------------------------------------

std::optional<DatabaseKind> DatabaseBrowser::stoppedLocalService(DatabaseEngineType engine,
                                                                 qint64 port) const
{
    // MySQL and MariaDB share one engine type, so both kinds are candidates for it. For SQLite the
    // list stays empty and the result is none.
    QList<DatabaseKind> kinds;
    if (engine == DatabaseEngineType::mysql)
        kinds = {DatabaseKind::mysql, DatabaseKind::mariadb};
    else if (engine == DatabaseEngineType::postgresql)
        kinds = {DatabaseKind::postgresql};
    std::optional<DatabaseKind> stopped;
    // With both kinds set to 3306 and stopped, mysql is noted first and mariadb replaces it only
    // if mariadb is installed and mysql is not. If either one runs, the answer is none, even when
    // a stopped one was already noted.
    for (DatabaseKind kind : std::as_const(kinds)) {
        if (m_databases.port(kind) != port)
            continue;
        if (m_databases.isRunning(kind))
            return std::nullopt;
        // Of two stopped services on the port, the one that is installed.
        if (!stopped
            || (!m_databases.installedKinds().contains(*stopped)
                && m_databases.installedKinds().contains(kind)))
            stopped = kind;
    }
    return stopped;
}

std::optional<DatabaseKind> DatabaseBrowser::stoppedLocalService(const Site &site) const
{
    const std::optional<QString> text
        = EnvFiles::readUtf8File(QDir(site.path).filePath(u".env"_s));
    if (!text)
        return std::nullopt;
    const std::optional<ProjectDatabaseConnection> connection
        = ServerStatements::connectionFromEnv(EnvFile::parse(*text));
    if (!connection)
        return std::nullopt;
    // Without this test, a remote server on port 3306 would be mistaken for a stopped local
    // service that is set to the same port.
    const QString host = connection->host.trimmed().toLower();
    if (host != u"127.0.0.1" && host != u"localhost" && host != u"::1")
        return std::nullopt;
    return stoppedLocalService(connection->engine, connection->port);
}

QCoro::Task<std::optional<QString>> DatabaseBrowser::startLocalService(DatabaseKind kind)
{
    if (m_serviceStarter)
        co_return co_await m_serviceStarter(kind);
    // The wait below uses this pointer and locals only, not members of the browser, so it can go
    // on if the browser is destroyed, and it ends if the manager is.
    const QPointer<DatabaseManager> databases(&m_databases);
    try {
        databases->startService(kind);
    } catch (const std::exception &error) {
        co_return DatabaseErrors::describe(error);
    }
    // The manager publishes the start's end: the record turns running once the server answers,
    // or the kind keeps the failure's text. A first start may initialise the data first.
    using namespace std::chrono;
    // Allows for the longest initialisation plus the longest wait for readiness. The steady clock
    // keeps the limit unaffected by changes to the system time.
    const auto deadline = steady_clock::now()
        + seconds(DatabaseManager::initialisationTimeoutSeconds
                  + DatabaseManager::readinessLimitDatabasesSeconds);
    while (databases && steady_clock::now() < deadline) {
        if (databases->isRunning(kind))
            co_return std::nullopt;
        // An error text counts only once the kind is no longer starting. With neither a start
        // under way nor a text, the loop keeps waiting until the deadline.
        if (!databases->isStarting(kind)) {
            if (std::optional<QString> error = databases->errorMessage(kind))
                co_return error;
        }
        co_await SignalWait(databases.get(), &DatabaseManager::stateChanged, milliseconds(500));
    }
    // Reached when the deadline passes or the manager is gone.
    co_return DatabaseKinds::displayName(kind) + u" did not start."_s;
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
        // An unsupported value ends with an error, but a missing or empty DB_CONNECTION falls
        // through to the project's default SQLite file below.
        if (!connection) {
            const QString value = env.value(u"DB_CONNECTION"_s);
            if (!value.isEmpty()) {
                setConnectionError(u"Unsupported DB_CONNECTION value '"_s + value
                                   + u"'. Calvora can browse sqlite, mysql/mariadb, and "
                                     "pgsql/postgresql projects."_s);
                co_return false;
            }
        } else if (connection->engine == DatabaseEngineType::sqlite) {
            // For a project in /srv/shop, "data/app.sqlite" becomes /srv/shop/data/app.sqlite and
            // a path starting with a slash is taken as it is. An empty value or ":memory:" keeps
            // the fallback, as there is no file to open.
            const QString configured = env.value(u"DB_DATABASE"_s).trimmed();
            QString file = fallback;
            if (!configured.isEmpty() && configured != u":memory:")
                file = configured.startsWith(u'/') ? configured : project.filePath(configured);
            // Checked before openSQLite so that the error can name the path that was looked for,
            // and no job is posted.
            if (!QFileInfo::exists(file)) {
                setConnectionError(u"Configured SQLite database was not found at "_s + file + u'.');
                co_return false;
            }
            // The browser may be destroyed during the wait, so self is tested before m_isConnected
            // is read; the other returns after a connect do the same.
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
