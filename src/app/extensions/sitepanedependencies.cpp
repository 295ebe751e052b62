// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/extensions/sitepanedependencies.h"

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
    return {SiteManager::shared(),          ConfigStore::shared(),
            NavigationState::shared(),      ServiceManager::shared(),
            BinaryManager::shared(),        Desktop::shared(),
            ErrorPresenter::shared(),       SiteEnvironmentManager::shared(),
            DatabaseManager::shared(),      LaravelToolsManager::shared()};
}
