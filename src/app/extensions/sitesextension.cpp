// SPDX-License-Identifier: GPL-3.0-or-later
// The Sites section with its detail pane, and the small "sites" window.
#include "app/extensions/extensions.h"
#include "app/extensions/sitepanedependencies.h"
#include "app/shellextensions.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/desktop.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"
#include "sites/views/sitelistview.h"

// Registers the small sites window and the Sites section. The section's factory joins the pane to
// the main window that hosts it, so that the selected site is kept in step both ways, and lets the
// shell add its registered cards to a detail pane.
void Extensions::addSites(ShellExtensions &shell)
{
    shell.addWindow({QStringLiteral("sites"), QStringLiteral("Sites"), QSize(400, 500), [] {
                         return new SiteListView(SiteManager::shared(), ConfigStore::shared(),
                                                 BinaryManager::shared(), Desktop::shared());
                     }});
    shell.addPane(AppSection::sites, [&shell](MainUnifiedView &window) -> QWidget * {
        SitePaneDependencies deps = sharedSitePaneDependencies();
        // Runs when called with a detail pane, not at registration, and holds the shell by
        // reference: the shell must outlive the panes.
        deps.addCards = [&shell](SiteDetailPaneView &detail) {
            shell.addCardsTo(detail);
        };
        auto *pane = new SitesPaneView(deps);
        // Set before the connections are made, so taking over the window's selection is not
        // reported back to it.
        pane->setSelectedSiteId(window.selectedSiteId());
        QObject::connect(pane, &SitesPaneView::selectedSiteIdChanged, &window,
                         &MainUnifiedView::setSelectedSiteId);
        // The two connections do not loop: the window's setter returns without a signal when the
        // id is unchanged.
        QObject::connect(&window, &MainUnifiedView::selectedSiteIdChanged, pane,
                         &SitesPaneView::setSelectedSiteId);
        return pane;
    });
}
