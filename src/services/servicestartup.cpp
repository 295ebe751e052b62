// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up sequence: provisioning what is missing, then the services in their fixed order.
#include "services/servicemanager.h"

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/defaultphpversion.h"
#include "core/notificationmanager.h"
#include "databases/databasemanager.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/phpdownloadmanager.h"
#include "sites/sitemanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cmath>
#include <exception>

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The download fraction as a whole percentage; a fraction that is no finite number reads 0.
int percentOf(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    return int(std::clamp(fraction * 100.0, 0.0, 100.0));
}

const QStringList &coreComponents()
{
    static const QStringList names = {QStringLiteral("dnsmasq"), QStringLiteral("openssl@3"),
                                      QStringLiteral("pcre2"), QStringLiteral("nginx")};
    return names;
}

} // namespace

std::optional<ServiceManager::DownloadProgress>
ServiceManager::downloadProgress(const QString &label, const DownloadState &state)
{
    if (state.is(DownloadState::Kind::downloading)) {
        // A fraction that is no number leaves the progress bar where it was.
        const double fraction = state.fraction();
        return DownloadProgress {
            QStringLiteral("Downloading %1 (%2%)...").arg(label).arg(percentOf(fraction)),
            std::isfinite(fraction) ? std::optional<double>(fraction) : std::nullopt};
    }
    if (state.is(DownloadState::Kind::extracting))
        return DownloadProgress {QStringLiteral("Extracting ") + label + QStringLiteral("..."),
                                 std::nullopt};
    return std::nullopt;
}

void ServiceManager::showDownload(const std::optional<DownloadProgress> &progress)
{
    if (!progress)
        return;
    setStatus(progress->status);
    if (progress->progress)
        setProgress(*progress->progress);
}

bool ServiceManager::isCurrentStart(quint64 generation) const
{
    return m_startGeneration == generation && m_isProvisioning;
}

void ServiceManager::startAll()
{
    // Pools start on demand again (a site moved to another version) once the stack is asked for.
    m_c.phpFpm.setStartsOnDemand(true);
    Q_EMIT startRequested();
    if (m_globalState != ServiceState::running && !m_isProvisioning) {
        m_startWarnings.clear();
        m_routingStartWarning.clear();
    }
    if (m_globalState == ServiceState::running) {
        setStatus(QStringLiteral("Core components are installed and Calvora is already running."));
        setProgress(1.0);
        return;
    }
    if (m_isProvisioning)
        return;
    setProvisioning(true);
    setProvisioningError(std::nullopt);
    // The passes that followed what an earlier run left give way to the start's own rows; the
    // start runs its timer once it is done.
    stopHealthTimer();
    setStatus(QStringLiteral("Checking installed core components..."));
    setProgress(0.02);
    m_manuallyStoppedServices.clear();
    resetServicesForStartup();
    refreshServicePorts();
    m_c.notifications.requestAuthorization();
    m_c.config.ensureDirectories();
    m_c.binaries.installSendmailShim();
    log(QStringLiteral("Starting Calvora..."));
    ++m_startGeneration;
    // Not kept: the sequence ends on its own and never throws.
    runStartup();
}

void ServiceManager::failStartup(const QString &description)
{
    setProvisioningError(description);
    setStatus(QStringLiteral("Startup failed: ") + description);
    log(QStringLiteral("Error: ") + description);
    if (row(m_startupServiceName))
        updateService(m_startupServiceName, ServiceState::error, description);
    setGlobalState(ServiceState::error);
    notify(QStringLiteral("Calvora Error"), description);
    setProvisioning(false);
}

void ServiceManager::abandonStartup(quint64 generation, const QString &startedService)
{
    Q_UNUSED(generation);
    // The stack was stopped while this step ran: what the step just brought up must not
    // outlive the stop, unless a newer start has taken over meanwhile.
    if (!m_isProvisioning && m_globalState != ServiceState::running)
        stopServiceProcess(startedService);
}

QCoro::Task<QList<PortConflict>> ServiceManager::checkPortConflicts()
{
    const AppConfig config = m_c.config.config();
    const int webhookPort = m_c.webhooks.port();
    QList<OwnProcesses::PidFile> pidFiles = {m_c.nginx.pidFile(), m_c.dnsmasq.pidFile()};
    QList<PhpVersion> versions = phpVersionsToServe();
    versions.append(config.phpVersions);
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    for (const PhpVersion version : std::as_const(versions)) {
        pidFiles.append(m_c.phpFpm.pidFile(version, false));
        pidFiles.append(m_c.phpFpm.pidFile(version, true));
    }
    const auto check = m_c.checkPorts;
    // The database servers left running at the last quit hold their ports as well.
    const std::function<QSet<qint64>()> ownServers = m_c.databases.ownServerFinder();
    // lsof may take a moment per port; the windows keep working meanwhile.
    QFuture<QList<PortConflict>> future
        = QtConcurrent::run([check, config, webhookPort, pidFiles, ownServers] {
              return check(config, webhookPort, [&pidFiles, &ownServers] {
                  return PortConflictDetector::ownProcessIds(pidFiles) | ownServers();
              });
          });
    QList<PortConflict> conflicts = co_await std::move(future);
    co_return conflicts;
}

QCoro::Task<void> ServiceManager::runStartup()
{
    QPointer<ServiceManager> self(this);
    const quint64 generation = m_startGeneration;
    // After every await: a stop (or the end of the manager) meanwhile ends this run quietly.
    const auto stale = [&] {
        if (self && self->isCurrentStart(generation))
            return false;
        if (self)
            self->log(QStringLiteral("Startup ended: the services were stopped meanwhile."));
        return true;
    };
    QStringList failedPhpVersions;
    QStringList toolWarnings;
    QStringList phpWarnings;
    QStringList siteWarnings;

    // 1. Port conflicts.
    log(QStringLiteral("Checking port conflicts..."));
    QList<PortConflict> conflicts;
    std::optional<QString> checkFailure;
    try {
        auto task = checkPortConflicts();
        conflicts = co_await std::move(task);
    } catch (const std::exception &error) {
        checkFailure = describe(error);
    }
    if (stale())
        co_return;
    if (checkFailure)
        log(QStringLiteral("Port check failed: ") + *checkFailure);
    for (const PortConflict &conflict : std::as_const(conflicts)) {
        const QString message = conflict.message();
        log(QStringLiteral("⚠️ ") + message);
        const QString subject = conflict.competingApp
            ? conflict.competingApp->rawValue()
            : QStringLiteral("Port ") + QString::number(conflict.port);
        notify(QStringLiteral("Calvora Port Conflict: ") + subject, message);
    }
    if (conflicts.isEmpty())
        log(QStringLiteral("No port conflicts found."));
    // The database servers an earlier run left running are this run's to show and to stop.
    m_c.databases.discoverServices();

    // 2. Core components.
    QStringList missing;
    for (const QString &name : coreComponents()) {
        if (!m_c.downloads.isInstalled(name))
            missing.append(name);
    }
    if (!missing.isEmpty()) {
        setStatus(QStringLiteral("Preparing to download: ") + missing.join(QStringLiteral(", "))
                  + QStringLiteral("..."));
        setProgress(0.08);
    } else {
        setStatus(
            QStringLiteral("Nginx and DNS components are already installed. No download needed."));
        setProgress(0.25);
    }
    log(QStringLiteral("Verifying core service binaries (Nginx, Dnsmasq)..."));
    const auto showCoreDownloads = [this] {
        const QMap<QString, DownloadState> &states = m_c.downloads.downloadState();
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            showDownload(downloadProgress(it.key(), it.value()));
    };
    showCoreDownloads();
    QMetaObject::Connection coreSubscription
        = connect(&m_c.downloads, &BinaryDownloadManager::downloadStateChanged, this,
                  [showCoreDownloads](const QString &) { showCoreDownloads(); });
    std::optional<QString> coreFailure;
    setDownloading(!missing.isEmpty());
    try {
        auto task = m_c.downloads.ensureCoreBinaries();
        co_await std::move(task);
    } catch (const std::exception &error) {
        coreFailure = describe(error);
    }
    if (!self)
        co_return;
    disconnect(coreSubscription);
    if (!stale())
        setDownloading(false);
    if (stale())
        co_return;
    if (coreFailure) {
        failStartup(*coreFailure);
        co_return;
    }
    setStatus(QStringLiteral("Core web and DNS components are ready."));
    setProgress(0.45);

    // 3. PHP runtime. Every site without a pin of its own is served by the default version:
    // one that is not installed would leave them all answering 502 behind a "ready".
    QList<PhpVersion> installed = m_c.binaries.installedPhpVersions();
    if (!installed.isEmpty()) {
        if (const std::optional<QString> adopted
            = DefaultPhpVersion::adoptInstalled(m_c.config, m_c.binaries)) {
            log(QStringLiteral("⚠️ ") + *adopted);
            phpWarnings.append(*adopted);
        }
        std::sort(installed.begin(), installed.end(), PhpVersion::textOrderLess);
        setStatus(QStringLiteral("PHP ")
                  + PhpVersion::toStringList(installed).join(QStringLiteral(", "))
                  + QStringLiteral(" already installed. Starting services..."));
        setProgress(0.58);
    } else {
        const PhpVersion version = m_c.config.config().defaultPhpVersion;
        setStatus(QStringLiteral("Downloading PHP ") + version.toString() + QStringLiteral("..."));
        log(QStringLiteral("Downloading default PHP ") + version.toString()
            + QStringLiteral("..."));
        const auto showPhpDownload = [this, version] {
            if (const std::optional<DownloadState> state = m_c.phpDownloads.state(version))
                showDownload(downloadProgress(QStringLiteral("PHP ") + version.toString(), *state));
        };
        showPhpDownload();
        QMetaObject::Connection phpSubscription
            = connect(&m_c.phpDownloads, &PhpDownloadManager::downloadStateChanged, this,
                      [showPhpDownload](PhpVersion) { showPhpDownload(); });
        setDownloading(true);
        try {
            auto task = m_c.phpDownloads.download(version);
            co_await std::move(task);
        } catch (...) {
            // download() reports through its state only.
        }
        if (!self)
            co_return;
        disconnect(phpSubscription);
        if (!stale())
            setDownloading(false);
        if (stale())
            co_return;
        if (!QFileInfo::exists(m_c.binaries.phpBinaryPath(version))) {
            setStartupServiceName(phpFpmName);
            failStartup(QStringLiteral("PHP ") + version.toString()
                        + QStringLiteral(" is not installed and could not be downloaded, and no "
                                         "other PHP version is installed: no site can be "
                                         "served. Install PHP from Settings."));
            co_return;
        }
    }

    // 4. Network routing.
    const QString routingText = QStringLiteral("Configuring loopback redirect and dns resolver...");
    setStatus(routingText);
    setProgress(0.65);
    log(routingText);
    setStartupServiceName(QStringLiteral("System Network Setup"));
    // Whether the redirect carries a request is asked once nginx runs (step 8).
    bool routingInstallTried = false;
    std::optional<QString> routingFailure;
    if (!m_c.privilegedHelper.isInstalled()) {
        routingInstallTried = true;
        auto task = installRouting();
        routingFailure = co_await std::move(task);
        if (stale())
            co_return;
        if (routingFailure) {
            log(QStringLiteral("Initial network routing setup skipped or failed: ")
                + *routingFailure);
            setNetworkRoutingFailure(*routingFailure);
            followRouting();
        }
    }

    // 5. dnsmasq.
    setStartupServiceName(dnsmasqName);
    setStatus(QStringLiteral("Starting local DNS service..."));
    setProgress(0.72);
    log(QStringLiteral("Starting dnsmasq..."));
    {
        std::optional<QString> failure;
        try {
            auto task = m_c.dnsmasq.start();
            co_await std::move(task);
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (stale()) {
            if (self && !failure)
                self->abandonStartup(generation, dnsmasqName);
            co_return;
        }
        if (failure) {
            // The catchers do not need the resolver: mail and dumps sent to 127.0.0.1 arrive.
            startDeveloperTools(&toolWarnings);
            setStartupServiceName(dnsmasqName);
            failStartup(*failure);
            co_return;
        }
        updateService(dnsmasqName, ServiceState::running);
    }

    // 6. Sites: the pools below serve the site list of their moment and do not wait for the
    // scan; nginx does (see below).
    setStartupServiceName(QStringLiteral("Site Manager"));
    setStatus(QStringLiteral("Scanning local sites..."));
    setProgress(0.78);
    log(QStringLiteral("Scanning sites..."));
    QCoro::Task<void> siteScan = m_c.sites.scanAndServe();

    // 7. PHP-FPM: each pool on its own; a failure is a warning.
    setStartupServiceName(phpFpmName);
    setStatus(QStringLiteral("Starting PHP-FPM..."));
    setProgress(0.84);
    log(QStringLiteral("Starting PHP-FPM..."));
    const QList<PhpVersion> versions = phpVersionsToServe();
    // nginx needs nothing of the pools to start (it only passes requests on to their sockets),
    // so it starts now, while PHP loads; its outcome is taken in its own step below, so that the
    // log, the rows and the failure procedure come in their usual order. It waits for the scan's
    // server blocks, though: a scan before onboarding never reloads it, so a block written after
    // it read its folder would stay unserved. Whether nginx was started is its result.
    QCoro::Task<bool> nginxStart = [](QPointer<ServiceManager> self, quint64 generation,
                                      QCoro::Task<void> scan) -> QCoro::Task<bool> {
        co_await std::move(scan);
        if (!self || !self->isCurrentStart(generation))
            co_return false;
        self->m_c.nginx.writeMainConfig();
        auto task = self->m_c.nginx.start();
        co_await std::move(task);
        co_return true;
    }(self, generation, std::move(siteScan));
    // The debugger pools the sites' blocks name come up with the rest: left to the next health
    // pass, their sites would answer with an error until then.
    QSet<PhpVersion> debuggerPools;
    for (const Site &site : m_c.sites.sites()) {
        if (m_c.nginx.blockUsesDebuggerPool(site.name))
            debuggerPools.insert(site.phpVersion);
    }
    for (const PhpVersion version : versions) {
        std::optional<QString> failure;
        std::optional<QString> debuggerFailure;
        try {
            m_c.phpFpm.writeConfig(version, false);
            auto task = m_c.phpFpm.start(version, false);
            co_await std::move(task);
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        bool ended = stale();
        if (!ended && debuggerPools.contains(version)) {
            try {
                auto task = m_c.phpFpm.ensureDebugRunning(version);
                co_await std::move(task);
            } catch (const std::exception &error) {
                debuggerFailure = describe(error);
            }
            ended = stale();
        }
        if (ended) {
            if (self)
                self->abandonStartup(generation, phpFpmName);
            // Neither may the nginx started beside the pools.
            bool nginxStarted = false;
            try {
                nginxStarted = co_await std::move(nginxStart);
            } catch (const std::exception &) {
                // Not started: nothing to stop.
            }
            if (self && nginxStarted)
                self->abandonStartup(generation, nginxName);
            co_return;
        }
        if (failure) {
            log(QStringLiteral("Error: PHP ") + version.toString() + QStringLiteral(": ")
                + *failure);
            failedPhpVersions.append(version.toString());
        } else {
            log(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" started"));
        }
        if (debuggerFailure)
            log(QStringLiteral("Error: PHP ") + version.toString()
                + QStringLiteral(" debugger pool: ") + *debuggerFailure);
    }
    if (versions.isEmpty()) {
        updateService(phpFpmName, ServiceState::error, QStringLiteral("No PHP binaries"));
        // Without a pool no PHP page answers: that is no "all services are running".
        phpWarnings.append(QStringLiteral("PHP-FPM: No PHP binaries"));
    } else if (!failedPhpVersions.isEmpty()) {
        updateService(phpFpmName, ServiceState::error,
                      QStringLiteral("Failed to start: ")
                          + failedPhpVersions.join(QStringLiteral(", ")));
    } else {
        updateService(phpFpmName, ServiceState::running);
    }

    // 8. nginx.
    setStartupServiceName(nginxName);
    setStatus(QStringLiteral("Starting Nginx..."));
    setProgress(0.92);
    log(QStringLiteral("Starting nginx..."));
    {
        std::optional<QString> failure;
        bool started = false;
        try {
            started = co_await std::move(nginxStart);
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (stale()) {
            if (self && started)
                self->abandonStartup(generation, nginxName);
            co_return;
        }
        if (failure) {
            // Nor do they need nginx: PHP's mail reaches the catcher from the command line and
            // from any pool that runs.
            startDeveloperTools(&toolWarnings);
            setStartupServiceName(nginxName);
            failStartup(*failure);
            co_return;
        }
        updateService(nginxName, ServiceState::running);
        // A block nginx refused was set aside so that the rest could start: its site is down.
        const QMap<QString, QString> &refused = m_c.nginx.refusedSiteBlocks();
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            siteWarnings.append(it.key() + QStringLiteral(": not served (") + it.value() + u')');
    }

    // The redirect's files outlive its table (a firewall reload empties it): it is in place when
    // it carries a request to the nginx that now runs, and loaded again once when it does not.
    if (!routingFailure && needsRedirect()) {
        auto look = lookAtRoute();
        co_await std::move(look);
        if (stale())
            co_return;
        if (m_routeCarried == false && !routingInstallTried) {
            log(routeNotCarriedText() + QStringLiteral(": loading it again"));
            auto task = installRouting();
            routingFailure = co_await std::move(task);
            if (stale())
                co_return;
        } else if (m_routeCarried == false) {
            routingFailure = routeNotCarriedText();
        }
        if (routingFailure) {
            log(QStringLiteral("Network routing failed: ") + *routingFailure);
            setNetworkRoutingFailure(*routingFailure);
        }
    }
    followRouting();
    // The sites answer on nginx's own port only: that is no "all services are running".
    if (routingFailure) {
        m_routingStartWarning = routingWarning(*routingFailure);
        siteWarnings.append(m_routingStartWarning);
    }

    // 9. Developer tools: each failure is a warning.
    startDeveloperTools(&toolWarnings);

    // 10. Site watchers.
    m_c.sites.setWatching(true);
    m_c.sites.updateWatchers();

    // 11. Composer, in the background and unobserved.
    if (!m_c.binaries.composerPath()) {
        [](QPointer<BinaryDownloadManager> downloads) -> QCoro::Task<void> {
            if (!downloads)
                co_return;
            try {
                auto task = downloads->downloadAndInstallComposer();
                co_await std::move(task);
            } catch (...) { }
        }(QPointer<BinaryDownloadManager>(&m_c.downloads));
    }

    // 12. Finish.
    const QStringList warnings = failedPhpVersions + phpWarnings + siteWarnings + toolWarnings;
    m_startWarnings = warnings;
    setGlobalState(ServiceState::running);
    setStatus(warnings.isEmpty() ? QStringLiteral("Calvora is ready — all services are running.")
                                 : QStringLiteral("Calvora is running with warnings."));
    setProgress(1.0);
    startHealthTimer();
    if (!warnings.isEmpty()) {
        const QString joined = warnings.join(QStringLiteral(", "));
        log(QStringLiteral("Calvora is running with warnings: ") + joined);
        notify(QStringLiteral("Calvora Active (with warnings)"), joined);
    } else {
        log(QStringLiteral("Calvora is ready — all services running"));
        notify(QStringLiteral("Calvora Active"),
               QStringLiteral("All development services are running."));
    }
    setProvisioning(false);
}

void ServiceManager::startDeveloperTools(QStringList *warnings)
{
    setStartupServiceName(mailCatcherName);
    setStatus(QStringLiteral("Starting developer tools..."));
    setProgress(0.96);
    // PHP's mail() reaches the mail catcher through msmtp; without it every message is lost.
    if (!QFileInfo(m_c.binaries.msmtpPath()).isExecutable()) {
        const QString warning = QStringLiteral(
            "PHP mail(): msmtp is not installed, so mail sent by PHP is lost; install the msmtp "
            "package");
        warnings->append(warning);
        log(QStringLiteral("⚠️ ") + warning);
    }
    struct Tool
    {
        QString name;
        qint64 port;
        std::function<void()> start;
    };
    const QList<Tool> tools = {
        {mailCatcherName, m_c.config.config().mailSmtpPort,
         [this] {
             m_c.mailCatcher.start();
         }},
        {dumpServerName, m_c.dumpServer.port(),
         [this] {
             m_c.dumpServer.start();
         }},
        {webhookReceiverName, m_c.webhooks.port(),
         [this] {
             m_c.webhooks.start();
         }},
    };
    for (const Tool &tool : tools) {
        setStartupServiceName(tool.name);
        log(QStringLiteral("Starting %1 on :%2...").arg(displayName(tool.name)).arg(tool.port));
        try {
            tool.start();
            updateService(tool.name, ServiceState::running);
        } catch (const std::exception &error) {
            const QString description = describe(error);
            warnings->append(displayName(tool.name) + QStringLiteral(": ") + description);
            updateService(tool.name, ServiceState::error, description);
            log(displayName(tool.name) + QStringLiteral(" failed: ") + description);
        }
    }
}
