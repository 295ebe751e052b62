// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"
#include "core/site.h"
#include "databases/browser/browsertypes.h"
#include "databases/browser/serversession.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class ConfigStore;
class DatabaseManager;
class Desktop;
class ErrorPresenter;
class NginxManager;
class SiteManager;
class ServerWorker;
class SqliteWorker;

// Where the Adminer single-file release comes from and the SHA-256 it must have. Both are build
// options; without a digest nothing is downloaded or reused.
struct AdminerRelease
{
    QUrl url;
    QString sha256;

    // The build's own values.
    static AdminerRelease configured();
};

// The one database browser behind the browser window, the browser tool section and the Databases
// pane: it holds the connection to one database at a time and publishes its tables and status.
// A SQLite file is opened in-process on a worker thread that owns the handle; MySQL and
// PostgreSQL are reached through their client libraries on a worker thread that holds the
// connection. Every result comes back to the main thread, where a connection that was replaced
// in the meantime (the connection generation changed) makes it vanish. It also provisions the local
// Web Adminer site and hands a connection to an outside application.
//
// Main-thread confined. Expected failures are published values (connectionError, adminerError,
// a query result's error) and toasts, never exceptions.
class DatabaseBrowser final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString databaseName READ databaseName NOTIFY databaseNameChanged)
    Q_PROPERTY(
        bool isProvisioningAdminer READ isProvisioningAdminer NOTIFY isProvisioningAdminerChanged)

public:
    struct Collaborators
    {
        ConfigStore &config;
        SiteManager &sites;
        NginxManager &nginx;
        DatabaseManager &databases;
        ErrorPresenter &presenter;
        Desktop &desktop;
    };

    explicit DatabaseBrowser(Collaborators collaborators,
                             AdminerRelease adminer = AdminerRelease::configured(),
                             QObject *parent = nullptr);
    ~DatabaseBrowser() override;
    static DatabaseBrowser &shared();

    // Published state.
    DatabaseEngineType selectedEngine() const { return m_selectedEngine; }
    // Any engine may be shown; connecting is the connect operations' business.
    void setSelectedEngine(DatabaseEngineType engine);
    const QList<DbTable> &tables() const { return m_tables; }
    bool isConnected() const { return m_isConnected; }
    const std::optional<QString> &connectionError() const { return m_connectionError; }
    QString databaseName() const { return m_databaseName; }
    const std::optional<QString> &sqliteDatabasePath() const { return m_sqliteDatabasePath; }
    bool isProvisioningAdminer() const { return m_isProvisioningAdminer; }
    const std::optional<QString> &adminerStatus() const { return m_adminerStatus; }
    const std::optional<QString> &adminerError() const { return m_adminerError; }
    // The server connection in use; set only after the server answered.
    const std::optional<ProjectDatabaseConnection> &serverConnection() const
    {
        return m_serverConnection;
    }

    // SQLite.
    QCoro::Task<void> openSQLite(QString path);
    QCoro::Task<void> loadSQLiteTables();
    void disconnect();

    // Servers.
    QCoro::Task<void> connectMySQL(QString host, qint64 port, QString username, QString password,
                                   QString database);
    QCoro::Task<void> connectPostgres(QString host, qint64 port, QString username, QString password,
                                      QString database);
    // The database manager's service of the engine that listens on `port`, when the manager says
    // it is stopped; none for SQLite, when it runs, or when none of the engine's services is set
    // to that port.
    std::optional<DatabaseKind> stoppedLocalService(DatabaseEngineType engine, qint64 port) const;
    // The same for the server a site's .env names, when that server is on this machine.
    std::optional<DatabaseKind> stoppedLocalService(const Site &site) const;
    // Starts the kind through the database manager and waits until it runs: none then, else the
    // reason it did not start.
    QCoro::Task<std::optional<QString>> startLocalService(DatabaseKind kind);
    using ServiceStarter = std::function<QCoro::Task<std::optional<QString>>(DatabaseKind)>;
    // Test seam: what startLocalService() does.
    void setServiceStarter(ServiceStarter starter) { m_serviceStarter = std::move(starter); }

    // The site's database as its .env file configures it, else its database/database.sqlite.
    // True when the browser is connected at the end.
    QCoro::Task<bool> connectToSite(Site site);

    // Tables, rows and queries. Loads go into the named entry of `tables`.
    QCoro::Task<void> loadTable(QString name, bool loadRows, int limit);
    // Columns and foreign keys of every table (for the diagram); stops between tables when
    // `stop` is requested.
    QCoro::Task<void> loadAllTableMetadata(std::stop_token stop = {});
    // Runs the user's query. Without `confirmed` only a query that only reads runs, and a server
    // runs it one statement at a time in a read-only transaction that is rolled back; a query
    // the engine finds may change something, or may run code the database holds, comes back
    // unrun with needsConfirmation.
    QCoro::Task<DbQueryResult> runQuery(QString query, bool confirmed);
    // Ends the query that runs now: its SQLite statement, or its statement on the server.
    void cancelQuery();
    bool isRunningQuery() const { return m_runningQueries > 0; }
    QCoro::Task<void> refreshServerTables();

    // Web Adminer and outside applications.
    QCoro::Task<void> openWebAdminer();
    QCoro::Task<std::optional<QUrl>> provisionAdminer();
    // Asks the db site through nginx's own port (with its host name), up to 8 times.
    QCoro::Task<bool> isAdminerReachable();
    // The host name of the Web Adminer site for the configured local domain ("db.test").
    QString adminerHost() const;
    bool canOpenInGUI() const;
    QCoro::Task<void> openInGUI();
    // The label of the open-in-application button for the engine.
    static QString openInGUITitle(DatabaseEngineType engine);
    // The login this install's browser makes on the servers of this machine to read with; made
    // once and kept with its password.
    QString readingLoginName();

    // Test seams: the curl program of the download, and the socket of a port's MySQL server.
    void setCurlProgram(const QString &program) { m_curlProgram = program; }
    void setMySqlSocketLookup(SocketLookup lookup);
    // The marker line that says a db folder is the application's own.
    static QString adminerMarker();
    static QString adminerLauncher(const QString &tld);

Q_SIGNALS:
    void selectedEngineChanged();
    void tablesChanged();
    void isConnectedChanged();
    void connectionErrorChanged();
    void databaseNameChanged();
    void sqliteDatabasePathChanged();
    void isProvisioningAdminerChanged();
    void adminerStatusChanged();
    void adminerErrorChanged();
    void isRunningQueryChanged();
    void adminerHostChanged();

private:
    QCoro::Task<void> connectServer(ProjectDatabaseConnection connection);
    QCoro::Task<void> countSQLiteRows(QUuid listing);
    QCoro::Task<void> loadServerTable(QString name, bool loadRows, int limit);
    QCoro::Task<void> loadServerSchema();
    QCoro::Task<DbQueryResult> runServerQuery(QString query, bool confirmed, std::stop_token stop);
    // Starts a new connection generation: results of the old one are dropped, its work stopped.
    QUuid renewGeneration();
    std::stop_token generationStop() const { return m_generationStop.get_token(); }
    void closeSQLite();
    void closeServer();
    // Replaces the entry of this id, if it is still listed.
    void updateTable(const QUuid &id, const std::function<void(DbTable &)> &change);
    std::optional<QString> failAdminer(const QString &adminerFolder, const QString &description);
    void failAdminerOpen(const QString &title, const QString &description);

    void setTables(QList<DbTable> tables);
    void setConnected(bool connected);
    void setConnectionError(const std::optional<QString> &error);
    void setDatabaseName(const QString &name);
    void setSqliteDatabasePath(const std::optional<QString> &path);
    void setProvisioningAdminer(bool provisioning);
    void setAdminerStatus(const std::optional<QString> &status);
    void setAdminerError(const std::optional<QString> &error);
    void setRunningQueries(int count);

    ConfigStore &m_config;
    SiteManager &m_sites;
    NginxManager &m_nginx;
    DatabaseManager &m_databases;
    ErrorPresenter &m_presenter;
    Desktop &m_desktop;
    AdminerRelease m_adminer;
    QString m_curlProgram;
    SocketLookup m_mysqlSocket;
    ServiceStarter m_serviceStarter;
    std::unique_ptr<SqliteWorker> m_sqlite;
    std::unique_ptr<ServerWorker> m_server;

    DatabaseEngineType m_selectedEngine = DatabaseEngineType::sqlite;
    QList<DbTable> m_tables;
    bool m_isConnected = false;
    std::optional<QString> m_connectionError;
    QString m_databaseName = QStringLiteral("laravel");
    std::optional<QString> m_sqliteDatabasePath;
    bool m_isProvisioningAdminer = false;
    std::optional<QString> m_adminerStatus;
    std::optional<QString> m_adminerError;

    bool m_sqliteOpen = false;
    std::optional<ProjectDatabaseConnection> m_serverConnection;
    QUuid m_connectionGeneration = QUuid::createUuid();
    std::stop_source m_generationStop;
    // The listing whose counts may still be published.
    QUuid m_listing;
    std::stop_source m_queryStop;
    int m_runningQueries = 0;
};
