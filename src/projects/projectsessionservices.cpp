// SPDX-License-Identifier: GPL-3.0-or-later
// The shared managers behind a session start.
#include "projects/projectsessionmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "databases/databaseservicemodel.h"
#include "provisioning/nodemanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/portconflictdetector.h"

#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace {

// Connects the hooks of a session start to the application's managers. The hooks made by from hold
// references, so the managers must outlive the calls; findNode and startSiteWeb, which wait in
// between, hold QPointers and look again on resuming. The hooks for declared services and for the
// shared start-up are placeholders here, which ProjectSessionManager::setSharedServices replaces.
std::optional<QString> activeNode(const NodeManager &nodes)
{
    // Being marked active is not enough: a version whose executable has gone or cannot be run is
    // passed over, and the result is empty when none is left.
    for (const NodeVersion &version : nodes.installedVersions())
        if (version.isActive && QFileInfo(version.executablePath).isExecutable())
            return version.executablePath;
    return std::nullopt;
}

// The managers are the application's; a session start may outlast them (the application
// quitting), so each is asked again after every wait.
QCoro::Task<std::optional<QString>> findNode(QPointer<NodeManager> nodes, bool refresh)
{
    // Without a refresh nothing is awaited and the answer comes from the versions already known.
    if (refresh) {
        QCoro::Task<void> detection = nodes->refresh();
        co_await std::move(detection);
    }
    if (!nodes)
        co_return std::nullopt;
    co_return activeNode(*nodes);
}

// The order matters: the pool's configuration is written before the pool starts, and the site's
// block before nginx reloads, or the reload would not pick it up. An exception from a step skips
// the rest and reaches runStart, which shows its message.
QCoro::Task<void> startSiteWeb(QPointer<PhpFpmManager> fpm, QPointer<NginxManager> nginx, Site site)
{
    const auto gone = [] {
        return std::runtime_error("The web server is no longer managed: the application quits.");
    };
    // fpm is not asked again later because nothing uses it after the first wait.
    fpm->writeConfig(site.phpVersion, false);
    QCoro::Task<void> pool = fpm->start(site.phpVersion, false);
    co_await std::move(pool);
    if (!nginx)
        throw gone();
    QCoro::Task<void> block = nginx->writeSiteConfig(site);
    co_await std::move(block);
    if (!nginx)
        throw gone();
    QCoro::Task<void> reload = nginx->reload();
    co_await std::move(reload);
}

} // namespace

ProjectSessionServices ProjectSessionServices::fromSharedManagers()
{
    return from(BinaryManager::shared(), PhpFpmManager::shared(), NginxManager::shared(),
                DatabaseManager::shared(), ConfigStore::shared(), NodeManager::shared());
}

ProjectSessionServices ProjectSessionServices::from(BinaryManager &binaries, PhpFpmManager &fpm,
                                                    NginxManager &nginx,
                                                    DatabaseManager &databases,
                                                    ConfigStore &config, NodeManager &nodes)
{
    ProjectSessionServices services;
    services.phpExecutable = [&binaries](PhpVersion version) -> std::optional<QString> {
        const QString path = binaries.phpBinaryPath(version);
        // isFile also turns down a directory at that path; an empty result makes runSteps ask for
        // the PHP version to be installed.
        return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
    };
    services.nodeExecutable = [&nodes](bool refresh) { return findNode(&nodes, refresh); };
    services.declaredServices = [](const QString &) { return QStringList(); };
    // With these placeholders a start passes the shared start-up without waiting: nothing is
    // provisioning and there is no error.
    services.startSharedServices = [] { };
    services.isProvisioning = [] { return false; };
    services.provisioningError = [] { return std::optional<QString>(); };
    services.refreshDatabases = [&databases] { return databases.discoverServices(); };
    services.isDatabaseInstalled = [&databases](DatabaseKind kind) {
        return databases.installedKinds().contains(kind);
    };
    services.isDatabaseRunning = [&databases](DatabaseKind kind) {
        return databases.isRunning(kind);
    };
    services.databasePort = [&databases](DatabaseKind kind) -> std::optional<qint64> {
        // The first record of the kind decides. With no record the result is empty, which runSteps
        // treats as a mismatch when the project expects a port.
        for (const DatabaseServiceModel &service : databases.services())
            if (service.kind == kind)
                return service.port;
        return std::nullopt;
    };
    services.launchDatabase = [&databases](DatabaseKind kind) {
        return databases.launchService(kind);
    };
    services.prepareSiteWeb = [&fpm, &nginx](Site site) {
        return startSiteWeb(&fpm, &nginx, site);
    };
    services.isWebReady = [&fpm, &nginx](PhpVersion version) {
        // Two conditions: the version's pool is not stopped, and nginx has a master process of its
        // own.
        if (fpm.isStopped(version))
            return false;
        return nginx.ownMasterPid().has_value();
    };
    services.phpScanDirectories = [&fpm](PhpVersion version) {
        return fpm.scanDirectories(version, false);
    };
    services.webPorts = [&config] {
        // The configuration is read on each call, so changed ports count from the next start on.
        return std::pair(NginxManager::httpListenPort(config.config()),
                         NginxManager::httpsListenPort(config.config()));
    };
    // Captures nothing, which lets runSteps run a copy of it on a pool thread.
    services.portConflict = [](int port, QString serviceName) -> std::optional<QString> {
        if (const std::optional<PortConflict> conflict =
                PortConflictDetector::check(port, serviceName))
            return conflict->message();
        return std::nullopt;
    };
    return services;
}
