// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"
#include "core/domainerror.h"
#include "core/serviceinfo.h"
#include "core/settingschange.h"
#include "provisioning/downloadstate.h"
#include "webstack/portconflictdetector.h"
#include "webstack/resolversupport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>

class BinaryDownloadManager;
class BinaryManager;
class ConfigStore;
class DatabaseManager;
class DnsmasqManager;
class DumpServer;
class LoginItemManager;
class MailCatcher;
class NginxManager;
class NotificationManager;
class PhpDownloadManager;
class PhpFpmManager;
class PrivilegedHelperManager;
class ProjectSessionManager;
class SiteManager;
class TunnelManager;
class WebhookReceiver;
class XdebugManager;

// An operation of the orchestrator that failed for the user: "CalvoraSettings" for applying
// settings, "Calvora.PHPFPM" for starting the PHP-FPM pools.
class ServiceError : public DomainError
{
public:
    using DomainError::DomainError;

    static QString settingsDomain() { return QStringLiteral("CalvoraSettings"); }
    static QString phpFpmDomain() { return QStringLiteral("Calvora.PHPFPM"); }
};

// Everything the orchestrator drives. The shared instance wires the shared managers; tests
// build their own on a temporary folder.
struct ServiceCollaborators
{
    ConfigStore &config;
    BinaryManager &binaries;
    BinaryDownloadManager &downloads;
    PhpDownloadManager &phpDownloads;
    PrivilegedHelperManager &privilegedHelper;
    DnsmasqManager &dnsmasq;
    PhpFpmManager &phpFpm;
    NginxManager &nginx;
    SiteManager &sites;
    MailCatcher &mailCatcher;
    DumpServer &dumpServer;
    WebhookReceiver &webhooks;
    XdebugManager &xdebug;
    DatabaseManager &databases;
    ProjectSessionManager &sessions;
    TunnelManager &tunnels;
    NotificationManager &notifications;
    LoginItemManager &loginItem;
    // The start-up's port check, given the settings, the webhook port and what finds the pids
    // of the stack's own programs (asked only for a port that is taken). Runs off the main
    // thread (it may wait for lsof). PortConflictDetector::checkAllFindingOwn when empty.
    std::function<QList<PortConflict>(const AppConfig &, int,
                                      const std::function<QSet<qint64>()> &)>
        checkPorts;
};

// The one orchestrator of the six core services (nginx, dnsmasq, the PHP-FPM pools, the mail
// catcher, the dump server and the webhook receiver): the service table, the start-up with its
// progress, stopping and restarting, the five-second health pass with bounded automatic
// restarts, applying changed settings with rollback, and the per-service logs. Main thread only.
//
// The work is split by concern over servicestartup.cpp, servicecontrol.cpp,
// servicehealth.cpp and serviceapply.cpp.
class ServiceManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isProvisioning READ isProvisioning NOTIFY isProvisioningChanged)
    Q_PROPERTY(QString provisioningStatus READ provisioningStatus NOTIFY provisioningStatusChanged)
    Q_PROPERTY(
        double provisioningProgress READ provisioningProgress NOTIFY provisioningProgressChanged)
    Q_PROPERTY(QString provisioningError READ provisioningErrorText NOTIFY provisioningErrorChanged)
    Q_PROPERTY(bool isNetworkRoutingWarning READ isNetworkRoutingWarning NOTIFY
                   isNetworkRoutingWarningChanged)
    Q_PROPERTY(QStringList logMessages READ logMessages NOTIFY logMessagesChanged)

public:
    static inline const QString nginxName = QStringLiteral("Nginx");
    static inline const QString dnsmasqName = QStringLiteral("Dnsmasq");
    static inline const QString phpFpmName = QStringLiteral("PHP-FPM");
    static inline const QString mailCatcherName = QStringLiteral("MailCatcher");
    static inline const QString dumpServerName = QStringLiteral("DumpServer");
    static inline const QString webhookReceiverName = QStringLiteral("WebhookReceiver");
    static inline const QString systemLogName = QStringLiteral("System");
    static inline const QString startupName = QStringLiteral("Startup");
    // The name a reader sees for a row's name: the rows' names are keys that logs and stored
    // state carry, and three of them are run together ("MailCatcher" reads "Mail Catcher").
    static QString displayName(const QString &name);

    static constexpr int maximumAutomaticRestarts = 5;
    static constexpr double restartStabilityWindow = 60.0;
    static constexpr int serviceLogLimit = 200;

    explicit ServiceManager(ServiceCollaborators collaborators, QObject *parent = nullptr);
    ~ServiceManager() override;
    static ServiceManager &shared();

    // The six row names, in table order.
    static const QStringList &serviceNames();

    // Published state.
    const QList<ServiceInfo> &services() const { return m_services; }
    std::optional<ServiceInfo> service(const QString &name) const;
    ServiceState globalState() const { return m_globalState; }
    QStringList logMessages() const;
    const QMap<QString, QStringList> &serviceLogs() const { return m_serviceLogs; }
    QStringList serviceLog(const QString &name) const { return m_serviceLogs.value(name); }
    // The user's clear of one recovery log (the key stays, with no lines) and of the live log.
    void clearServiceLog(const QString &name);
    void clearLogMessages();
    bool isProvisioning() const { return m_isProvisioning; }
    // Whether the start under way is downloading a component (core programs or PHP), which a
    // start with everything installed never does.
    bool isDownloading() const { return m_isDownloading; }
    QString provisioningStatus() const { return m_provisioningStatus; }
    double provisioningProgress() const { return m_provisioningProgress; }
    std::optional<QString> provisioningError() const { return m_provisioningError; }
    QString provisioningErrorText() const { return m_provisioningError.value_or(QString()); }
    bool isNetworkRoutingWarning() const { return m_isNetworkRoutingWarning; }
    // Why the last setup or repair of the routing failed (a refused administrator prompt);
    // empty when it did not. Changes with isNetworkRoutingWarningChanged().
    QString networkRoutingFailure() const { return m_networkRoutingFailure; }
    // When that failure came; invalid without one.
    QDateTime networkRoutingFailedAt() const { return m_networkRoutingFailedAt; }
    // A repair of the routing waits for the administrator prompt. Changes with
    // isNetworkRoutingWarningChanged().
    bool isRepairingNetworkRouting() const { return m_isRepairingNetworkRouting; }
    // What the last start that ended running reported beside its success (a pool that did not
    // start, the routing not set up, a catcher's port taken); empty otherwise. Set before the
    // state turns running, cleared when the stack stops or starts again.
    const QStringList &startWarnings() const { return m_startWarnings; }
    // The services seen running while the stack as a whole was not started by this run (an
    // earlier run left nginx, dnsmasq and the pools running; the catchers of a failed start):
    // their names in table order. Empty while the stack runs or starts.
    QStringList runningOutsideStart() const;
    // The port a site's address answers on: the configured one, or nginx's own while the
    // redirect of a privileged port is not set up.
    qint64 sitePort() const;
    // Whether the system's resolver can send names under the local domain to dnsmasq at all
    // (read from the system's files at each call; no repair of ours can make it so).
    ResolverSupport::Status resolverSupport() const;
    QString startupServiceName() const { return m_startupServiceName; }
    const QSet<QString> &manuallyStoppedServices() const { return m_manuallyStoppedServices; }
    bool hasHealthTimer() const { return m_healthTimer != nullptr; }
    bool hasRetryTask(const QString &name) const { return m_retryTasks.contains(name); }
    bool isApplyingSettings() const { return m_applyingSettings; }

    // Table and logs.
    void updateService(const QString &name, ServiceState state,
                       const std::optional<QString> &message = std::nullopt);
    void log(const QString &message, const std::optional<QString> &service = std::nullopt);
    void resetServicesForStartup();
    void refreshServicePorts();
    QList<PhpVersion> phpVersionsToServe() const;
    // The versions the sites and the settings name, installed or not: telling which are
    // installed may run a system PHP to ask its version.
    QList<PhpVersion> phpVersionsNamed() const;
    // The versions to serve whose regular pool is not running now.
    QList<PhpVersion> phpVersionsDown() const { return downPhpVersions(phpVersionsToServe()); }
    // PHP-FPM is one pool per version: while it is stopped or in error and some pools serve, what
    // the others are called ("PHP 8.4", "PHP 8.1, 8.4"); empty otherwise.
    QString phpVersionsDownBesideOthers() const;

    // Start-up.
    void startAll();
    QCoro::Task<void> runStartup();

    // Stopping, restarting and single services.
    void stopAll();
    void restartAll();
    void startService(const QString &name);
    void stopService(const QString &name);
    void setAutoRestart(bool enabled, const QString &name);

    // Health.
    void startHealthTimer();
    void stopHealthTimer();
    void refreshServiceStatus();
    void recordTransition(const QString &name, ServiceState state);
    void autoRestart(const QString &name);
    QCoro::Task<void> startServiceBody(QString name, bool isAutomaticRetry);
    void stopServiceProcess(const QString &name);

    // Settings and routing.
    // Applies are queued and run one after another. Each carries only the fields its caller
    // changed (measured against the settings current when it is asked for), laid over the
    // settings current at its turn; a failed one puts back only those fields.
    QCoro::Task<void> applySettings(AppConfig config);
    QCoro::Task<void> applySettingsChange(SettingsChange change);
    void repairNetworkRouting();
    // What a launch finds, whether or not it starts the stack: whether nginx and the pools an
    // earlier run left are running, so that no site is called served before that is known.
    // Unless `startsStack`, pools start on demand only while nginx runs, and when any of nginx,
    // dnsmasq or a pool runs the table shows what runs (the catchers, which live in this
    // process, as stopped) and the health pass follows it.
    void lookAtLaunch(bool startsStack);
    // Looks whether ports and the local domain are routed, whether or not the stack is started:
    // the sites' verdicts and the banner follow.
    void lookAtRouting();

    // Time, so that tests need not wait for the real intervals.
    void setHealthInterval(std::chrono::milliseconds interval) { m_healthInterval = interval; }
    std::chrono::milliseconds healthInterval() const { return m_healthInterval; }
    // The length of one second of automatic-restart back-off.
    void setRetrySecond(std::chrono::milliseconds second) { m_retrySecond = second; }
    void setRestartDelay(std::chrono::milliseconds delay) { m_restartDelay = delay; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    // What the start-up shows for one download ("nginx", "PHP 8.3"): a status text and, while
    // downloading, the download's own fraction as progress. Nothing for the other states.
    struct DownloadProgress
    {
        QString status;
        std::optional<double> progress;
    };
    static std::optional<DownloadProgress> downloadProgress(const QString &label,
                                                            const DownloadState &state);

    // The wait before automatic attempt n (1-based), in seconds: 2, 4, 8, 16, 32, at most 60.
    static int retryWaitSeconds(int attempt);

Q_SIGNALS:
    void servicesChanged();
    void globalStateChanged();
    void logMessagesChanged();
    void serviceLogsChanged();
    void isProvisioningChanged();
    void isDownloadingChanged();
    void provisioningStatusChanged();
    void provisioningProgressChanged();
    void provisioningErrorChanged();
    void isNetworkRoutingWarningChanged();
    void isApplyingSettingsChanged();
    // A health pass has ended (tests and the services pane wait for it).
    void healthPassFinished();
    // startAll() was called (the restart's delayed start included).
    void startRequested();

private:
    ServiceInfo *row(const QString &name);
    void setGlobalState(ServiceState state);
    void setProvisioning(bool value);
    void setDownloading(bool value);
    void setStatus(const QString &status);
    void setProgress(double progress);
    void setProvisioningError(const std::optional<QString> &error);
    void setNetworkRoutingWarning(bool value);
    void setNetworkRoutingFailure(const QString &failure);
    // Routing helpers.
    // The sites' addresses name a port below 1024, which reaches nginx only through the
    // system's redirect.
    bool needsRedirect() const;
    // The root-level files are in place and the redirect did not fail to carry a request at the
    // last look.
    bool isRoutingInPlace() const;
    // The banner and the sites' verdicts follow isRoutingInPlace().
    void followRouting();
    // Asks the redirect to carry a request to nginx, keeps the answer and follows it.
    QCoro::Task<void> lookAtRoute();
    // The same, unless a look is under way; the files are followed at once.
    void lookAtRouteInBackground();
    // Installs the routing (one administrator prompt) and looks whether the redirect carries
    // then; why it is not in place, or nothing.
    QCoro::Task<std::optional<QString>> installRouting();
    // What a start that ends without the routing says, given why.
    QString routingWarning(const QString &failure) const;
    QString routeNotCarriedText() const;
    void setStartupServiceName(const QString &name) { m_startupServiceName = name; }
    void notify(const QString &title, const QString &body);

    // Start-up helpers.
    bool isCurrentStart(quint64 generation) const;
    void showDownload(const std::optional<DownloadProgress> &progress);
    void failStartup(const QString &description);
    void abandonStartup(quint64 generation, const QString &startedService);
    // The mail catcher, the dump server and the webhook receiver, each failure a warning; also
    // after dnsmasq or nginx failed the start, which the catchers do not need.
    void startDeveloperTools(QStringList *warnings);
    QCoro::Task<QList<PortConflict>> checkPortConflicts();

    // Health helpers.
    // The row of a service that runs or not outside a start: its state now, the restart it may
    // call for included.
    void followNginx();
    // nginx's configuration, refused when the stack or nginx was started, passes now: what was
    // asked for is started again.
    void startMendedNginx();
    QList<PhpVersion> downPhpVersions(const QList<PhpVersion> &versions) const;
    bool isNginxUp() const;
    bool isDnsmasqUp() const;
    // Whether the service runs now, as a health pass finds it (PHP-FPM: every pool it serves).
    bool runsNow(const QString &name) const;
    void cancelRetry(const QString &name);
    void runRetry(const QString &name);
    QCoro::Task<void> startPhpFpmPools(QStringList *failures);

    // Applying settings.
    QCoro::Task<void> regenerateNginxConfig(bool nginxWasRunning);
    QCoro::Task<void> applySteps(AppConfig previous, AppConfig next, bool rollback,
                                 bool nginxWasRunning, bool dnsmasqWasRunning, bool mailWasRunning,
                                 bool dumpWasListening);
    QCoro::Task<void> runApplySettings(SettingsChange change);
    void setApplyingSettings(bool value);
    // Suspends a queued apply until every one asked for before it has ended.
    struct ApplyTurn
    {
        ServiceManager *manager;
        quint64 ticket;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept { }
    };

    ServiceCollaborators m_c;
    QList<ServiceInfo> m_services;
    ServiceState m_globalState = ServiceState::stopped;
    QMap<QString, QStringList> m_serviceLogs;
    bool m_isProvisioning = false;
    bool m_isDownloading = false;
    QString m_provisioningStatus;
    double m_provisioningProgress = 0.0;
    std::optional<QString> m_provisioningError;
    bool m_isNetworkRoutingWarning = false;
    QString m_networkRoutingFailure;
    QDateTime m_networkRoutingFailedAt;
    bool m_isRepairingNetworkRouting = false;
    // Whether the redirect carried a request at the last look; nothing while it was not told.
    std::optional<bool> m_routeCarried;
    quint64 m_routeLooks = 0;
    int m_routeLooksUnderWay = 0;
    QStringList m_startWarnings;
    // The one of m_startWarnings that says the routing is not in place, while it is not.
    QString m_routingStartWarning;
    QPointer<QTimer> m_healthTimer;
    QString m_startupServiceName = startupName;
    QHash<QString, QTimer *> m_retryTasks;
    QSet<QString> m_manuallyStoppedServices;
    // Services whose restart limit has been logged; the row keeps its message at every pass,
    // the log only gets the line once per outage.
    QSet<QString> m_limitLogged;
    // Bumped by every accepted start and every stop: a start-up that finds its generation gone
    // after an await was stopped meanwhile and ends quietly.
    quint64 m_startGeneration = 0;
    // Services whose start is under way: a pass that finds one of them still down meanwhile
    // must not schedule a second start over it.
    QSet<QString> m_startingServices;
    // True while an apply runs or waits.
    bool m_applyingSettings = false;
    quint64 m_nextApplyTicket = 0;
    quint64 m_servingApplyTicket = 0;
    // Applies waiting for their turn, by ticket; they are resumed one at a time. Those still
    // waiting when the orchestrator goes are never resumed.
    QHash<quint64, std::coroutine_handle<>> m_applyWaiters;
    std::chrono::milliseconds m_healthInterval {5000};
    std::chrono::milliseconds m_retrySecond {1000};
    std::chrono::milliseconds m_restartDelay {1000};
    std::function<QDateTime()> m_clock;
};
