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

namespace {

std::optional<QString> activeNode(const NodeManager &nodes)
{
    for (const NodeVersion &version : nodes.installedVersions())
        if (version.isActive && QFileInfo(version.executablePath).isExecutable())
            return version.executablePath;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> findNode(bool refresh)
{
    if (refresh) {
        QCoro::Task<void> detection = NodeManager::shared().refresh();
        co_await std::move(detection);
    }
    co_return activeNode(NodeManager::shared());
}

QCoro::Task<void> startSiteWeb(Site site)
{
    PhpFpmManager &fpm = PhpFpmManager::shared();
    fpm.writeConfig(site.phpVersion, false);
    QCoro::Task<void> pool = fpm.start(site.phpVersion, false);
    co_await std::move(pool);
    NginxManager &nginx = NginxManager::shared();
    QCoro::Task<void> block = nginx.writeSiteConfig(site);
    co_await std::move(block);
    QCoro::Task<void> reload = nginx.reload();
    co_await std::move(reload);
}

} // namespace

ProjectSessionServices ProjectSessionServices::fromSharedManagers()
{
    ProjectSessionServices services;
    services.phpExecutable = [](PhpVersion version) -> std::optional<QString> {
        const QString path = BinaryManager::shared().phpBinaryPath(version);
        return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
    };
    services.nodeExecutable = findNode;
    services.declaredServices = [](const QString &) { return QStringList(); };
    services.startSharedServices = [] { };
    services.isProvisioning = [] { return false; };
    services.provisioningError = [] { return std::optional<QString>(); };
    services.refreshDatabases = [] { return DatabaseManager::shared().discoverServices(); };
    services.isDatabaseInstalled = [](DatabaseKind kind) {
        return DatabaseManager::shared().installedKinds().contains(kind);
    };
    services.isDatabaseRunning = [](DatabaseKind kind) {
        return DatabaseManager::shared().isRunning(kind);
    };
    services.databasePort = [](DatabaseKind kind) -> std::optional<qint64> {
        for (const DatabaseServiceModel &service : DatabaseManager::shared().services())
            if (service.kind == kind)
                return service.port;
        return std::nullopt;
    };
    services.launchDatabase = [](DatabaseKind kind) {
        return DatabaseManager::shared().launchService(kind);
    };
    services.prepareSiteWeb = startSiteWeb;
    services.isWebReady = [](PhpVersion version) {
        if (PhpFpmManager::shared().isStopped(version))
            return false;
        const std::optional<qint32> pid = NginxManager::shared().readPid();
        return pid && NginxManager::isRunning(*pid);
    };
    services.phpScanDirectories = [](PhpVersion version) {
        return PhpFpmManager::shared().scanDirectories(version, false);
    };
    services.webPorts = [] {
        const AppConfig &config = ConfigStore::shared().config();
        return std::pair(NginxManager::httpListenPort(config),
                         NginxManager::httpsListenPort(config));
    };
    services.portConflict = [](int port, QString serviceName) -> std::optional<QString> {
        if (const std::optional<PortConflict> conflict =
                PortConflictDetector::check(port, serviceName))
            return conflict->message();
        return std::nullopt;
    };
    return services;
}
