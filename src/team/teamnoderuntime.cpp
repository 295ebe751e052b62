// SPDX-License-Identifier: GPL-3.0-or-later
// The team import on the application's shared managers.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/notificationmanager.h"
#include "provisioning/nodemanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "team/teamsyncmanager.h"

// Fills a TeamNodeRuntime with four callables that forward to the given NodeManager, and builds a
// TeamSyncManager on the application's shared managers. Each callable holds the manager by
// reference, so the manager must outlive the returned record. The constructor below passes such a
// record on, and useSystem stands for calling useExternal() with no value.
TeamNodeRuntime TeamNodeRuntime::of(NodeManager &manager)
{
    TeamNodeRuntime node;
    node.activeVersion = [&manager] {
        return manager.activeVersion();
    };
    node.installedVersions = [&manager] {
        return manager.installedVersions();
    };
    node.activate = [&manager](const QString &version) {
        manager.activate(version);
    };
    node.useSystem = [&manager] {
        manager.useExternal(std::nullopt);
    };
    return node;
}

TeamSyncManager::TeamSyncManager(QObject *parent)
    : TeamSyncManager(ConfigStore::shared(), SiteManager::shared(), ServiceManager::shared(),
                      BinaryManager::shared(), NotificationManager::shared(),
                      TeamNodeRuntime::of(NodeManager::shared()), parent)
{ }
