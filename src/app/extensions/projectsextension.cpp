// SPDX-License-Identifier: GPL-3.0-or-later
// The project session card of the site detail pane; the project windows and sections.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/configstore.h"
#include "projects/projectsessionmanager.h"
#include "projects/views/projectdashboardview.h"
#include "projects/views/projectsessionview.h"
#include "services/servicemanager.h"
#include "sites/calvorayamlconfig.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/sitemanager.h"

void Extensions::addProjects(ShellExtensions &shell)
{
    // The web stack's start-up and the settings file reader live above the session manager.
    ProjectSessionManager::shared().setSharedServices(
        [] { ServiceManager::shared().startAll(); },
        [] { return ServiceManager::shared().isProvisioning(); },
        [] { return ServiceManager::shared().provisioningError(); },
        [](const QString &folder) {
            const std::optional<CalvoraYamlConfig> config = CalvoraYamlConfig::load(folder);
            return config && config->services ? *config->services : QStringList();
        });

    shell.addSiteCards([](SiteDetailPaneView &pane) {
        auto *card = new ProjectSessionView(ProjectSessionManager::shared(), pane.site());
        pane.insertCard(SiteDetailPaneView::CardSlot::projectSession, card);
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, card,
                         &ProjectSessionView::setSite);
    });

    const auto dashboard = []() -> QWidget * {
        return new ProjectDashboardView(&SiteManager::shared(), ConfigStore::shared().logDir());
    };
    shell.addWindow({QStringLiteral("dashboard"), QStringLiteral("Project Health"), QSize(600, 500),
                     dashboard});
    shell.addPane(AppSection::projectHealth,
                  [dashboard](MainUnifiedView &) -> QWidget * { return dashboard(); });
}
