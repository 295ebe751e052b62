// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "projects/projectsessionmanager.h"

#include <QStringList>

// A shared stack that is always up, with no database, no Node.js and /bin/sh for PHP (so that an
// `artisan` shell script plays the Laravel commands). Tests replace what they look at.
inline ProjectSessionServices standInServices()
{
    using namespace Qt::StringLiterals;
    ProjectSessionServices services;
    services.phpExecutable = [](PhpVersion) { return std::optional(u"/bin/sh"_s); };
    services.nodeExecutable = [](bool) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    services.declaredServices = [](const QString &) { return QStringList(); };
    services.startSharedServices = [] { };
    services.isProvisioning = [] { return false; };
    services.provisioningError = [] { return std::optional<QString>(); };
    services.refreshDatabases = []() -> QCoro::Task<void> { co_return; };
    services.isDatabaseInstalled = [](DatabaseKind) { return true; };
    services.isDatabaseRunning = [](DatabaseKind) { return true; };
    services.databasePort = [](DatabaseKind) { return std::optional<qint64>(3306); };
    services.launchDatabase = [](DatabaseKind) -> QCoro::Task<void> { co_return; };
    services.prepareSiteWeb = [](Site) -> QCoro::Task<void> { co_return; };
    services.isWebReady = [](PhpVersion) { return true; };
    services.phpScanDirectories = [](PhpVersion) { return QStringList {u"/scan"_s}; };
    services.webPorts = [] { return std::pair<qint64, qint64>(8080, 8443); };
    services.portConflict = [](int, QString) { return std::optional<QString>(); };
    return services;
}
