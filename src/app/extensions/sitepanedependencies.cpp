// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/extensions/sitepanedependencies.h"

#include "app/extensions/extensions.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "projects/laraveltoolsmanager.h"
#include "services/servicemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"

SitePaneDependencies sharedSitePaneDependencies()
{
    SitePaneDependencies deps {SiteManager::shared(),          ConfigStore::shared(),
                               NavigationState::shared(),      ServiceManager::shared(),
                               BinaryManager::shared(),        Desktop::shared(),
                               ErrorPresenter::shared(),       SiteEnvironmentManager::shared(),
                               DatabaseManager::shared(),      LaravelToolsManager::shared()};
    // What keeps Redis from starting at all is thrown here for the editor to show; a later
    // failure is the Redis service's own error.
    deps.launchRedis = [] { DatabaseManager::shared().startService(DatabaseKind::redis); };
    deps.importProjects = &Extensions::openSiteImport;
    return deps;
}
