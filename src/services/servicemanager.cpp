// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/servicemanager.h"

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/livelog.h"
#include "core/mainthread.h"
#include "core/notificationmanager.h"
#include "databases/databasemanager.h"
#include "debugging/xdebugmanager.h"
#include "projects/projectsessionmanager.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/phpdownloadmanager.h"
#include "services/loginitemmanager.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"
#include "tools/tunnelmanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

// The table rows are filled before the nginx signals are connected, because followNginx does
// nothing when it finds no nginx row.
ServiceManager::ServiceManager(ServiceCollaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
{
    // A caller can hand in its own port check; only an empty one is replaced by the real detector.
    if (!m_c.checkPorts) {
        m_c.checkPorts = [](const AppConfig &config, int webhookPort,
                            const std::function<QSet<qint64>()> &ownPids) {
            return PortConflictDetector::checkAllFindingOwn(config, webhookPort, ownPids);
        };
    }
    // These ports are only starting values: refreshServicePorts overwrites them from the settings
    // and the managers. PHP-FPM has no port, and that refresh leaves its row alone.
    const QList<std::pair<QString, std::optional<qint64>>> rows = {
        {nginxName, 80},
        {dnsmasqName, m_c.dnsmasq.port()},
        {phpFpmName, std::nullopt},
        {mailCatcherName, 1025},
        {dumpServerName, 9912},
        {webhookReceiverName, 9920},
    };
    for (const auto &[name, port] : rows)
        m_services.append(ServiceInfo::make(name, port));
    connect(&LiveLog::shared(), &LiveLog::messagesChanged, this,
            &ServiceManager::logMessagesChanged);
    // nginx runs as a daemon: its owner watches its master, and the row follows at once.
    connect(&m_c.nginx, &NginxManager::observedRunningChanged, this, &ServiceManager::followNginx);
    connect(&m_c.nginx, &NginxManager::refusalMendedWhileStopped, this,
            &ServiceManager::startMendedNginx);
}

ServiceManager::~ServiceManager()
{
    // The timers are children of this object. Deleting one here also takes it off the child list,
    // so ~QObject does not delete it a second time.
    for (QTimer *timer : std::as_const(m_retryTasks))
        delete timer;
    m_retryTasks.clear();
}

ServiceManager &ServiceManager::shared()
{
    // Built on the first call and kept in a function static. The collaborators are passed by
    // position, so their order here has to match the fields of ServiceCollaborators.
    static ServiceManager *instance = adoptedByMainThread(new ServiceManager(ServiceCollaborators {
        ConfigStore::shared(),
        BinaryManager::shared(),
        BinaryDownloadManager::shared(),
        PhpDownloadManager::shared(),
        PrivilegedHelperManager::shared(),
        DnsmasqManager::shared(),
        PhpFpmManager::shared(),
        NginxManager::shared(),
        SiteManager::shared(),
        MailCatcher::shared(),
        DumpServer::shared(),
        WebhookReceiver::shared(),
        XdebugManager::shared(),
        DatabaseManager::shared(),
        ProjectSessionManager::shared(),
        TunnelManager::shared(),
        NotificationManager::shared(),
        LoginItemManager::shared(),
        {},
    }));
    return *instance;
}

const QStringList &ServiceManager::serviceNames()
{
    // stopAll marks exactly these names as stopped by hand, and startServiceBody ignores a name
    // that is not among them. A new service also needs a row in the constructor and a branch in
    // runsNow, startServiceBody and stopServiceProcess.
    static const QStringList names = {nginxName,       dnsmasqName,    phpFpmName,
                                      mailCatcherName, dumpServerName, webhookReceiverName};
    return names;
}

// Returns a copy, so recordTransition can still compare with the earlier state after updateService
// has changed the row. An unknown name gives nullopt.
std::optional<ServiceInfo> ServiceManager::service(const QString &name) const
{
    for (const ServiceInfo &info : m_services) {
        if (info.name == name)
            return info;
    }
    return std::nullopt;
}

QString ServiceManager::displayName(const QString &name)
{
    if (name == mailCatcherName)
        return QStringLiteral("Mail Catcher");
    if (name == dumpServerName)
        return QStringLiteral("Dump Server");
    if (name == webhookReceiverName)
        return QStringLiteral("Webhook Receiver");
    return name;
}

QStringList ServiceManager::logMessages() const
{
    return LiveLog::shared().messages();
}

// The pointer leads into m_services itself, so use it at once and look the row up again after
// calls that may touch the table. It is null for an unknown name.
ServiceInfo *ServiceManager::row(const QString &name)
{
    for (ServiceInfo &info : m_services) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

void ServiceManager::updateService(const QString &name, ServiceState state,
                                   const std::optional<QString> &message)
{
    ServiceInfo *info = row(name);
    if (!info)
        return;
    const ServiceState previous = info->state;
    info->state = state;
    // The old message is replaced even by nullopt, so an error text does not outlive the state it
    // explained.
    info->message = message;
    // Leaving the running state forgets the start time but keeps restartCount, so that the
    // back-off goes on growing over repeated failures.
    if (state != ServiceState::running) {
        info->lastStartedAt.reset();
    } else {
        const QDateTime current = now();
        // Health passes report running again and again; only the change into running sets the
        // time, which lets the uptime below add up.
        if (previous != ServiceState::running)
            info->lastStartedAt = current;
        info->nextRetryAt.reset();
        m_limitLogged.remove(name);
        // One successful start does not clear the count: the service must have stayed up for
        // restartStabilityWindow seconds, compared here in milliseconds. One that starts and soon
        // falls again therefore still reaches the restart limit in autoRestart.
        if (info->lastStartedAt
            && info->lastStartedAt->msecsTo(current) >= qint64(restartStabilityWindow * 1000))
            info->restartCount = 0;
    }
    Q_EMIT servicesChanged();
}

void ServiceManager::log(const QString &message, const std::optional<QString> &service)
{
    logDebug(message);
    // A message without a service goes under systemLogName, and the subscript creates a list on
    // first use.
    QStringList &lines = m_serviceLogs[service.value_or(systemLogName)];
    lines.append(message);
    // The oldest lines go first, so each list holds at most serviceLogLimit lines after an append.
    if (lines.size() > serviceLogLimit)
        lines.remove(0, lines.size() - serviceLogLimit);
    Q_EMIT serviceLogsChanged();
}

void ServiceManager::clearServiceLog(const QString &name)
{
    m_serviceLogs[name].clear();
    Q_EMIT serviceLogsChanged();
}

void ServiceManager::clearLogMessages()
{
    // Only the shared live log is emptied; the lists per service in m_serviceLogs stay.
    LiveLog::shared().clear();
}

void ServiceManager::resetServicesForStartup()
{
    // The port and autoRestartEnabled survive the reset. While nginx's row is unknown, followNginx
    // leaves it alone.
    for (ServiceInfo &info : m_services) {
        info.state = ServiceState::unknown;
        info.message.reset();
        info.restartCount = 0;
        info.nextRetryAt.reset();
        info.lastStartedAt.reset();
    }
    m_limitLogged.clear();
    setStartupServiceName(startupName);
    Q_EMIT servicesChanged();
}

void ServiceManager::refreshServicePorts()
{
    const AppConfig &config = m_c.config.config();
    // Changes are collected so that one pass sends at most one signal, and none when every port
    // stayed the same, as this runs at every health pass.
    bool changed = false;
    const auto setPort = [&](const QString &name, qint64 port) {
        ServiceInfo *info = row(name);
        if (info && info->port != port) {
            info->port = port;
            changed = true;
        }
    };
    setPort(nginxName, sitePort());
    // dnsmasq answers on a port of its own: the table shows it as it does the others'.
    setPort(dnsmasqName, m_c.dnsmasq.port());
    setPort(mailCatcherName, config.mailSmtpPort);
    // The dump server's port is derived from the mail port, which is why applySteps restarts both
    // when the mail port changes.
    setPort(dumpServerName, DumpServer::portForMailPort(config.mailSmtpPort));
    setPort(webhookReceiverName, m_c.webhooks.port());
    if (changed)
        Q_EMIT servicesChanged();
}

qint64 ServiceManager::sitePort() const
{
    const AppConfig &config = m_c.config.config();
    // The result depends on the routing flag as well as the settings, so the table shows a changed
    // flag only after refreshServicePorts has run again.
    return m_isNetworkRoutingWarning ? NginxManager::httpListenPort(config) : config.nginxPort;
}

QStringList ServiceManager::runningOutsideStart() const
{
    QStringList running;
    // While the stack is started or starting, the list is empty by design. Otherwise it comes from
    // the table, so it is as fresh as the last status update.
    if (m_globalState == ServiceState::running || m_isProvisioning)
        return running;
    for (const ServiceInfo &info : m_services) {
        if (info.state == ServiceState::running)
            running << info.name;
    }
    return running;
}

QList<PhpVersion> ServiceManager::phpVersionsNamed() const
{
    const AppConfig &config = m_c.config.config();
    QList<PhpVersion> candidates;
    for (const Site &site : m_c.sites.sites())
        candidates.append(site.phpVersion);
    candidates.append(config.phpVersions);
    // The default version is always added, so the result is never empty; lookAtLaunch relies on
    // that when it compares the number of pools that are down with the number named.
    candidates.append(config.defaultPhpVersion);
    // std::unique drops only neighbouring duplicates, so the sort must come first: 8.3, 8.1, 8.3
    // becomes 8.1, 8.3, 8.3 and then 8.1, 8.3.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

// The result can be empty when no named version has its binary on disk. Callers treat that as a
// failure: startPhpFpmPools throws and refreshServiceStatus records an error.
QList<PhpVersion> ServiceManager::phpVersionsToServe() const
{
    const QList<PhpVersion> candidates = phpVersionsNamed();
    QList<PhpVersion> kept;
    for (const PhpVersion version : candidates) {
        if (QFileInfo::exists(m_c.binaries.phpBinaryPath(version)))
            kept.append(version);
    }
    // Sorted again because the order returned is that of textOrderLess, not the operator< order
    // used for removing duplicates.
    std::sort(kept.begin(), kept.end(), PhpVersion::textOrderLess);
    return kept;
}

void ServiceManager::setGlobalState(ServiceState state)
{
    if (m_globalState == state)
        return;
    m_globalState = state;
    Q_EMIT globalStateChanged();
}

void ServiceManager::setProvisioning(bool value)
{
    if (m_isProvisioning == value)
        return;
    // The flag changes before setDownloading is called, so whoever hears isDownloadingChanged
    // already sees that provisioning has ended.
    m_isProvisioning = value;
    // However a start ends, nothing of it downloads any more.
    if (!value)
        setDownloading(false);
    Q_EMIT isProvisioningChanged();
}

void ServiceManager::setDownloading(bool value)
{
    if (m_isDownloading == value)
        return;
    m_isDownloading = value;
    Q_EMIT isDownloadingChanged();
}

void ServiceManager::setStatus(const QString &status)
{
    if (m_provisioningStatus == status)
        return;
    m_provisioningStatus = status;
    Q_EMIT provisioningStatusChanged();
}

void ServiceManager::setProgress(double progress)
{
    // An exact comparison is enough here: it only holds back the signal for a repeated value, and
    // any real step, however small, gets through.
    if (m_provisioningProgress == progress)
        return;
    m_provisioningProgress = progress;
    Q_EMIT provisioningProgressChanged();
}

void ServiceManager::setProvisioningError(const std::optional<QString> &error)
{
    if (m_provisioningError == error)
        return;
    m_provisioningError = error;
    Q_EMIT provisioningErrorChanged();
}

ResolverSupport::Status ServiceManager::resolverSupport() const
{
    return m_c.privilegedHelper.resolverSupport();
}

void ServiceManager::notify(const QString &title, const QString &body)
{
    m_c.notifications.send(title, body);
}

// autoRestart passes the count it has just raised, so the first retry is attempt 1. The waits run
// 2, 4, 8, 16, 32 and then 60 seconds.
int ServiceManager::retryWaitSeconds(int attempt)
{
    // Keeps the shift below from getting a negative count, which would be undefined behaviour.
    if (attempt < 1)
        attempt = 1;
    // Returning early keeps the shift small, so a large attempt number cannot overflow the int.
    if (attempt > 6)
        return 60;
    // Attempt 3 gives 2 * 4 = 8; attempt 6 gives 2 * 32 = 64, which the minimum cuts to 60.
    return std::min(60, 2 * (1 << (attempt - 1)));
}
