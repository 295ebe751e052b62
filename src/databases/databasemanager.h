// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "databases/databaseservicemodel.h"
#include "provisioning/phpdownloadmanager.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <sys/types.h>

class BinaryDownloadManager;
class BinaryManager;
class ConfigStore;
class DatabaseSecrets;
struct DatabaseProcessTable;
class Desktop;
class ErrorPresenter;
class ServerProcess;
class UserDefaults;

// What discovery found for one kind.
struct DatabaseDiscovery
{
    DatabaseKind kind = DatabaseKind::mysql;
    std::optional<QString> binaryPath;
    std::optional<QString> issue;
    // The kind's server holds the kind's port, whoever started it: the process listening there
    // is the kind's program (or, when its owner cannot be seen, the engine answers there).
    bool isRunning = false;
    // A server of an earlier run of the application, recognised by its data directory.
    std::optional<qint64> ownPid;
};

// The one hand-off of a kind to a desktop client or endpoint.
struct DatabaseExternalAction
{
    struct OpenUrl
    {
        QString title;
        QUrl url;
        std::optional<QString> applicationName;
        friend bool operator==(const OpenUrl &, const OpenUrl &) = default;
    };
    struct CopyValue
    {
        QString title;
        QString value;
        QString description;
        friend bool operator==(const CopyValue &, const CopyValue &) = default;
    };
    std::variant<OpenUrl, CopyValue> action;

    QString title() const;
    friend bool operator==(const DatabaseExternalAction &, const DatabaseExternalAction &) = default;
};

// One line of the credentials the panes list for a kind.
struct DatabaseCredential
{
    QString label;
    QString value;
    // Copyable values have neither a blank nor a parenthesis ("(empty)" is a remark, not a value).
    bool isCopyable() const;
    // A key the servers are started with: shown masked, copied in full.
    bool isSecret = false;
};

// Owns the eight local database, search and storage services: their records, the servers it
// started (or adopted from an earlier run), the error and progress texts the views show, what
// discovery found on the machine, installation through the package route, the data
// directories, the Reverb project, and the connection snippets and client hand-off. The views
// observe it and call its operations; failures reach them as texts in errors(), never as
// exceptions. Main thread only: file probes, package runs and initialisation run off it.
class DatabaseManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<DatabaseServiceModel> services READ services NOTIFY servicesChanged)
    Q_PROPERTY(bool isDiscovering READ isDiscovering NOTIFY isDiscoveringChanged)

public:
    // What the Reverb service needs of the sites and projects subsystems, which are built on
    // this one and hand it in from above. Unset hooks act as no sites and no Composer.
    struct ProjectHooks
    {
        std::function<QList<Site>()> sites;
        // (arguments, project folder, PHP version) -> succeeded
        std::function<QCoro::Task<bool>(QStringList, QString, PhpVersion)> runComposer;
        std::function<QCoro::Task<bool>(QStringList, QString, PhpVersion)> runArtisan;
        // The output of the last Composer or Artisan run.
        std::function<QString()> lastOutput;
    };

    struct Collaborators
    {
        ConfigStore &config;
        BinaryManager &binaries;
        BinaryDownloadManager &downloads;
        UserDefaults &defaults;
        Desktop &desktop;
        ErrorPresenter &presenter;
        // Prefixes every path outside the application's folder ("/" normally).
        QString systemRoot = QStringLiteral("/");
    };

    static constexpr int readinessLimitDatabasesSeconds = 60;
    static constexpr int readinessLimitOthersSeconds = 15;
    static constexpr int initialisationTimeoutSeconds = 120;
    static constexpr int stopGraceSeconds = 10;

    explicit DatabaseManager(Collaborators collaborators, QObject *parent = nullptr);
    // With the shared collaborators and a program locator of its own on `store` (the other
    // subsystems' tests, which only read records and clients).
    explicit DatabaseManager(ConfigStore &store, const QString &systemRoot = QStringLiteral("/"),
                             QObject *parent = nullptr);
    ~DatabaseManager() override;
    static DatabaseManager &shared();

    void setProjectHooks(ProjectHooks hooks) { m_hooks = std::move(hooks); }
    // How long a launched server may take to accept connections while it runs: MySQL, MariaDB
    // and PostgreSQL (first start, crash recovery), and the others.
    void setReadinessLimits(std::chrono::milliseconds databases, std::chrono::milliseconds others)
    {
        m_readinessDatabases = databases;
        m_readinessOthers = others;
    }
    // How packages are installed: Homebrew when present (not as root), else the distribution's
    // package manager through the administrator prompt.
    const PhpDownloadManager::PackageRoute &packageRoute() const { return m_route; }
    void setPackageRoute(const PhpDownloadManager::PackageRoute &route);

    // --- Published state ------------------------------------------------------------------
    // One record per kind, in declaration order; records are never added or removed.
    const QList<DatabaseServiceModel> &services() const { return m_services; }
    // Keyed by display name.
    const QMap<QString, QString> &errors() const { return m_errors; }
    const QSet<QString> &installingServices() const { return m_installing; }
    const QMap<QString, QString> &installationStatus() const { return m_installationStatus; }
    // Keyed by kind, filled by discovery.
    const QSet<DatabaseKind> &installedKinds() const { return m_installedKinds; }
    const QMap<DatabaseKind, QString> &binaryPaths() const { return m_binaryPaths; }
    const QSet<DatabaseKind> &externallyRunningKinds() const { return m_externallyRunning; }
    const QMap<DatabaseKind, QString> &discoveryIssues() const { return m_discoveryIssues; }
    bool isDiscovering() const { return m_discoveringCount > 0; }
    // The resolved folder of the Laravel project that runs Reverb.
    const std::optional<QString> &reverbSitePath() const { return m_reverbSitePath; }

    // The first record of the kind says running; false without a record.
    bool isRunning(DatabaseKind kind) const;
    // A start of the kind is under way: its launch runs, or its server runs and has not
    // answered yet.
    bool isStarting(DatabaseKind kind) const { return m_starting.contains(kind); }
    // The record's port, else the kind's default.
    qint64 port(DatabaseKind kind) const;
    // None while the kind runs; otherwise its stored error text.
    std::optional<QString> errorMessage(DatabaseKind kind) const;
    bool isInstalling(DatabaseKind kind) const;
    std::optional<QString> installationStatusText(DatabaseKind kind) const;

    // Publishes a record's running state as a discovery would; the next discovery or the exit
    // of a server replaces it. For callers that learn of a server some other way.
    void setRunning(DatabaseKind kind, bool running);
    void setPort(DatabaseKind kind, qint64 port);

    // --- Discovery ---------------------------------------------------------------------------
    // Finds installed programs and instances already answering, off the main thread, and
    // publishes them. A server of an earlier run on its own data directory is adopted as this
    // manager's own. When `requester` is given and is gone by the time the probes end, nothing
    // but isDiscovering changes.
    QCoro::Task<void> discoverServices(QPointer<QObject> requester = {});
    // Recognises the servers that run on this manager's data folders, this run's and those an
    // earlier run left behind, and answers their pids at the moment it is called. The function
    // holds copies only and may run on any thread.
    std::function<QSet<qint64>()> ownServerFinder() const;
    // Where the kind's server program is looked for, in order.
    QStringList candidateBinaryPaths(DatabaseKind kind) const;
    // Examines one kind; safe off the main thread.
    DatabaseDiscovery discover(DatabaseKind kind, qint64 port) const;
    // Whether a TCP port on 127.0.0.1 is taken by a listener.
    static bool isPortInUse(quint16 port);
    // The full-command-line pattern that recognises the kind's server process.
    static QString processPattern(DatabaseKind kind);

    // --- Processes ---------------------------------------------------------------------------
    // Checks at once what makes a start impossible (a port in use or reserved, no program, no
    // Reverb project) and throws DatabaseError for it; otherwise the start goes on in the
    // background, and what fails there becomes the kind's error text.
    void startService(DatabaseKind kind);
    // The whole start up to a running process; throws every failure until then. Readiness is
    // published afterwards (the record turns running once the server accepts connections).
    QCoro::Task<void> launchService(DatabaseKind kind);
    // The switch of a card: stops a running managed server (refusing one that runs outside the
    // application), starts a stopped one. Failures go to errors().
    void toggle(DatabaseKind kind);
    // Stops the kind's server, if this manager runs one; its exit records no error.
    void terminateProcess(DatabaseKind kind);
    // Stops every server this manager runs.
    void stopAllProcesses();
    // The process the manager holds for the kind (tests, benchmarks).
    ServerProcess *process(DatabaseKind kind) const;

    // Where the kind's program is; the usability probe runs off the main thread.
    QCoro::Task<std::optional<QString>> resolveBinary(DatabaseKind kind);
    // The arguments the kind's server is started with (not Reverb); `socketDirectory` is where
    // MySQL, MariaDB and PostgreSQL make their Unix socket.
    QStringList serverArguments(DatabaseKind kind, qint64 port, const QString &dataDirectory,
                                const QString &socketDirectory);
    // The Unix socket of the MySQL or MariaDB server this manager runs on `port`, while it exists.
    std::optional<QString> mysqlSocket(qint64 port) const;
    QProcessEnvironment childEnvironment(DatabaseKind kind, const QString &program);
    static QStringList reverbArguments(const QString &artisanPath, qint64 port);
    // Whether the kind's current error names a library that could not be loaded.
    bool hasLibraryLoadProblem(DatabaseKind kind) const;
    static bool isLibraryLoadFailure(const QString &text);

    // --- Data directories --------------------------------------------------------------------
    // data/<lower-case name> under the application folder, created when missing. A server that
    // runs as a user of its own (PostgreSQL while the application runs as root) cannot enter
    // the private application folder: its folder is <lower-case name>-<digest of the
    // application folder's path> under the shared data root instead (one per application
    // folder), unless a cluster already lives in the application folder. The folder all
    // application folders shared before, <lower-case name>, goes to the first without one.
    QString dataDirectory(DatabaseKind kind) const;
    // /var/lib/calvora under the system root unless set: the folder (passable for every user,
    // listable by its owner only) that holds the data folders of servers running as a user of
    // their own.
    void setSharedDataRoot(const QString &folder) { m_sharedDataRoot = folder; }
    QString sharedDataRoot() const;
    // Whether the kind's server runs as a user of its own rather than as this process's user.
    static bool runsAsServerUser(DatabaseKind kind);
    // The user the kind's server of ours runs as: this process's, or the server's own.
    static uid_t serverUser(DatabaseKind kind);
    // tmp/<lower-case name> under the application folder (0700), created when missing: the
    // temporary folder of a MySQL or MariaDB server. A starting server deletes every "#sql" file
    // in its temporary folder, so one shared with another server loses that server's temporary
    // tables.
    QString temporaryDirectory(DatabaseKind kind) const;
    // Where the MySQL, MariaDB or PostgreSQL server on `port` makes its Unix socket: its data
    // folder, or where the socket's path passes the kernel's limit (a long home or data folder),
    // a folder of the runtime folder named after the data folder, so that a later run finds
    // the same one. Throws DatabaseError when neither fits, saying so. Made when missing.
    QString socketDirectory(DatabaseKind kind, qint64 port) const;
    // The path of that socket (nothing is made).
    std::optional<QString> socketPath(DatabaseKind kind, qint64 port) const;
    // Initialises a MySQL, MariaDB or PostgreSQL directory unless already done; off the main
    // thread, for at most two minutes. Throws DatabaseError.
    QCoro::Task<void> initializeDataDirectory(DatabaseKind kind, QString program);
    // Stops the kind's server, waits for its end, and replaces its data directory by an empty
    // one. A directory another process still uses is kept, with an error; false then.
    QCoro::Task<bool> resetDataDirectory(DatabaseKind kind);
    // Stops the kind's server and deletes the kind's programs from the application's bin
    // folder, forgetting the installation. Programs elsewhere are never touched.
    QCoro::Task<void> removeManagedBinaries(DatabaseKind kind);

    // --- Installation ------------------------------------------------------------------------
    // Installs through the package route, else (Redis, Typesense, Meilisearch, MinIO) from a
    // downloaded bottle, then starts the service and runs a discovery. Never throws.
    QCoro::Task<void> install(DatabaseKind kind, std::optional<QString> formula = std::nullopt);
    // Whether the package route can install at all (its program is there).
    bool isPackageRouteAvailable() const;
    QString packageRouteName() const { return m_route.name; }
    static QString defaultFormula(DatabaseKind kind);
    // The formula an install without a choice uses: the first version choice the route offers.
    QString effectiveDefaultFormula(DatabaseKind kind) const;
    // Asks the distribution which versioned PostgreSQL packages it carries (apt only).
    QCoro::Task<void> refreshPackageAvailability();
    // The package the route installs for a formula; none when the route has none.
    std::optional<QString> packageFor(const QString &formula) const;
    // The version choices for the kinds that have them, as (formula, label) pairs.
    QMap<DatabaseKind, QList<QPair<QString, QString>>> formulaOptions() const;
    // The command a user can paste to install the kind by hand.
    QString manualInstallCommand(const QString &formula) const;
    // Homebrew's published one-line installer.
    static QString homebrewInstallCommand();

    // --- Reverb ------------------------------------------------------------------------------
    void setReverbSite(const std::optional<Site> &site);
    std::optional<Site> reverbSite(const QList<Site> &sites) const;
    std::optional<Site> reverbSite() const;
    QList<Site> sites() const;
    std::optional<QString> reverbIssue(const std::optional<Site> &site) const;
    static bool isReverbInstalled(const QString &projectFolder);
    QCoro::Task<void> installReverb(Site site);

    // --- Connections -------------------------------------------------------------------------
    QString envSnippet(DatabaseKind kind);
    QList<DatabaseCredential> credentials(DatabaseKind kind);
    // mysql (mariadb) for MySQL and MariaDB, psql for PostgreSQL; none for other kinds.
    std::optional<QString> databaseClientPath(DatabaseKind kind) const;
    QStringList clientCandidatePaths(DatabaseKind kind) const;
    static DatabaseExternalAction externalAction(DatabaseKind kind, qint64 port);
    QString externalActionTitle(DatabaseKind kind) const;
    // Carries out the kind's hand-off and reports the outcome in one toast.
    void performExternalAction(DatabaseKind kind);
    // The keys the search and storage servers run with.
    DatabaseSecrets &secrets() { return *m_secrets; }
    QString configFolder() const;

Q_SIGNALS:
    void servicesChanged();
    void errorsChanged();
    void installingServicesChanged();
    void installationStatusChanged();
    void startingChanged();
    // installedKinds, binaryPaths, externallyRunningKinds or discoveryIssues changed.
    void discoveryChanged();
    void isDiscoveringChanged();
    void reverbSitePathChanged();
    // Any of the above; the views redraw on it.
    void stateChanged();

private:
    struct LaunchPlan;

    DatabaseServiceModel *record(DatabaseKind kind);
    const DatabaseServiceModel *record(DatabaseKind kind) const;
    QString system(const QString &absolutePath) const;
    QString homebrewPrefix() const;
    QString binDir() const;

    void setError(DatabaseKind kind, const std::optional<QString> &text);
    void setErrorByName(const QString &name, const std::optional<QString> &text);
    void setInstalling(const QString &name, bool installing);
    void setStatus(const QString &name, const std::optional<QString> &text);
    void setRecordRunning(DatabaseKind kind, bool running);
    // Recomputes which kinds are starting and announces a change.
    void updateStarting();
    void publishLaunched(DatabaseKind kind, const QString &program);
    void forgetInstallation(DatabaseKind kind);
    void announce(void (DatabaseManager::*signal)());

    // Launch pieces.
    LaunchPlan checkLaunch(DatabaseKind kind);
    QCoro::Task<void> runLaunch(DatabaseKind kind);
    QCoro::Task<bool> isUsableBinary(QString path, DatabaseKind kind);
    QCoro::Task<void> startProcess(DatabaseKind kind, QString program, qint64 port);
    void track(DatabaseKind kind, ServerProcess *process);
    void handleProcessExit(DatabaseKind kind, ServerProcess *process, int status);
    QCoro::Task<void> waitUntilReady(QPointer<ServerProcess> process, qint64 port,
                                     DatabaseKind kind);
    // Stops the kind's server (if any) and waits for its end, killing it after the grace time.
    QCoro::Task<void> stopAndWait(DatabaseKind kind);
    QCoro::Task<void> awaitStoppingServers(DatabaseKind kind);
    bool hasStoppingServer(DatabaseKind kind) const;
    QString installHint(DatabaseKind kind) const;
    QStringList asServerUser(DatabaseKind kind, const QString &program,
                             const QStringList &arguments) const;

    // Discovery pieces.
    QStringList distributionCandidates(DatabaseKind kind) const;
    // dataDirectory() without creating anything.
    QString dataFolderPath(DatabaseKind kind) const;
    std::optional<qint64> ownServerPid(DatabaseKind kind, const DatabaseProcessTable &table,
                                       const QList<qint64> &pids) const;
    // Whether the process is the kind's server program, by the name the kernel keeps for it.
    static bool isEngineProcess(DatabaseKind kind, qint64 pid, const DatabaseProcessTable &table);
    // With a process table read once for several kinds; none reads one when needed.
    DatabaseDiscovery discover(DatabaseKind kind, qint64 port,
                               const DatabaseProcessTable *table) const;
    void adopt(DatabaseKind kind, qint64 pid);

    // Reverb pieces.
    void startReverb(qint64 port);
    void checkReverbPort(qint64 port) const;
    void handleReverbExit(ServerProcess *process, int status, const QString &siteName);

    // Install pieces.
    QCoro::Task<bool> runPackageInstall(DatabaseKind kind, QString formula, QString package);
    QCoro::Task<void> installBottle(DatabaseKind kind, QString formula, bool afterPackageRun);
    QCoro::Task<void> startAfterInstall(DatabaseKind kind);

    ConfigStore &m_config;
    std::unique_ptr<BinaryManager> m_ownBinaries;
    BinaryManager &m_binaries;
    BinaryDownloadManager &m_downloads;
    UserDefaults &m_defaults;
    Desktop &m_desktop;
    ErrorPresenter &m_presenter;
    QString m_systemRoot;
    QString m_sharedDataRoot;
    ProjectHooks m_hooks;
    PhpDownloadManager::PackageRoute m_route;
    // The versioned packages the distribution can install; none until asked.
    std::optional<QSet<QString>> m_availablePackages;
    std::unique_ptr<DatabaseSecrets> m_secrets;

    QList<DatabaseServiceModel> m_services;
    QMap<QString, QString> m_errors;
    QSet<QString> m_installing;
    QMap<QString, QString> m_installationStatus;
    QSet<DatabaseKind> m_installedKinds;
    QMap<DatabaseKind, QString> m_binaryPaths;
    QSet<DatabaseKind> m_externallyRunning;
    QMap<DatabaseKind, QString> m_discoveryIssues;
    int m_discoveringCount = 0;
    // Probes read the manager on worker threads: it does not go before they end.
    QList<QFuture<void>> m_probesInFlight;
    std::optional<QString> m_reverbSitePath;

    // Keyed by display name: the servers whose end has not been handled.
    QHash<QString, ServerProcess *> m_processes;
    // Servers asked to stop that have not ended yet, so that a new start waits for the port.
    QList<QPointer<ServerProcess>> m_stopping;
    QSet<QString> m_launching;
    QSet<DatabaseKind> m_starting;
    std::chrono::milliseconds m_readinessDatabases {readinessLimitDatabasesSeconds * 1000};
    std::chrono::milliseconds m_readinessOthers {readinessLimitOthersSeconds * 1000};
};
