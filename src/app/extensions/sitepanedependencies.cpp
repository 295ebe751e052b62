// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/extensions/sitepanedependencies.h"

#include "app/extensions/extensions.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "services/servicemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"

// Collects the shared managers and a few functions into the one value the site panes are built
// from. The web stack is passed as two functions, one that reads its state and one that subscribes
// to changes, rather than as the manager itself. The addCards hook is not set here; the Sites
// section fills it in on its own copy.
SitePaneDependencies sharedSitePaneDependencies()
{
    ServiceManager &services = ServiceManager::shared();
    const StackStatus stack {
        [&services] { return services.globalState(); },
        [&services](QObject *receiver, std::function<void()> changed) {
            // The receiver is the connection's context, so the callback is dropped when that
            // object is destroyed and cannot run on a pane that is gone.
            QObject::connect(&services, &ServiceManager::globalStateChanged, receiver,
                             std::move(changed));
        },
    };
    SitePaneDependencies deps {SiteManager::shared(),     ConfigStore::shared(),
                               NavigationState::shared(), stack,
                               BinaryManager::shared(),   Desktop::shared(),
                               ErrorPresenter::shared(),  SiteEnvironmentManager::shared(),
                               DatabaseManager::shared()};
    // What keeps Redis from starting at all is thrown here for the editor to show; a later
    // failure is the Redis service's own error.
    deps.launchRedis = [] { DatabaseManager::shared().startService(DatabaseKind::redis); };
    deps.importProjects = &Extensions::openSiteImport;
    return deps;
}
