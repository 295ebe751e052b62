// SPDX-License-Identifier: GPL-3.0-or-later
// The site detail pane's health and restore-point cards, and the import of projects another
// local tool serves, opened from the Sites pane.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "platform/desktop.h"
#include "sitecare/sitedoctor.h"
#include "sitecare/sitemigrationmanager.h"
#include "sitecare/sitesnapshotmanager.h"
#include "sitecare/views/sitedoctorview.h"
#include "sitecare/views/sitemigrationview.h"
#include "sitecare/views/sitesnapshotsview.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"

#include <memory>

// Adds the health and restore-point cards to the site detail pane and opens the project import
// sheet. Both cards follow the pane's siteChanged signal, in different ways: the health card is
// kept and given the new site, while the restore-point card is replaced. The health card also
// listens for written environment files.
void Extensions::addSiteCare(ShellExtensions &shell)
{
    shell.addSiteCards([](SiteDetailPaneView &pane) {
        auto *doctor = new SiteDoctorView(SiteDoctor::shared(), SiteManager::shared(),
                                          ErrorPresenter::shared(), pane.site());
        pane.insertCard(SiteDetailPaneView::CardSlot::siteDoctor, doctor);
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, doctor,
                         &SiteDoctorView::setSite);
        QObject::connect(&SiteEnvironmentManager::shared(),
                         &SiteEnvironmentManager::environmentFileWritten, doctor,
                         [doctor](const Site &site) {
                             // The signal comes for whichever site was written. The card's site is
                             // read at that moment, because setSite may have changed it since the
                             // connection was made.
                             if (site.id == doctor->currentSite().id)
                                 doctor->auditAgain();
                         });

        // The panel belongs to one site: another site gets a panel of its own.
        const auto addSnapshots = [&pane](const Site &site) {
            pane.insertCard(SiteDetailPaneView::CardSlot::snapshots,
                            new SiteSnapshotsView(SiteSnapshotManager::shared(), Desktop::shared(),
                                                  site));
        };
        addSnapshots(pane.site());
        // The pane is the receiver because the snapshot cards come and go. The connection ends
        // with the pane, so the captured reference to it stays valid.
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, &pane,
                         [&pane, addSnapshots](const Site &site) {
                             const auto *shown = qobject_cast<SiteSnapshotsView *>(
                                 pane.card(SiteDetailPaneView::CardSlot::snapshots));
                             // An empty slot also gets a panel. A site that keeps its id and path,
                             // such as one with only other settings changed, keeps its panel; the
                             // same id with a new path gets a new one.
                             if (!shown || shown->site().id != site.id
                                 || shown->site().path != site.path)
                                 addSnapshots(site);
                         });
    });
}

void Extensions::openSiteImport(QWidget *parent)
{
    auto *sheet = new SiteMigrationView(ConfigStore::shared(),
                                        std::make_unique<SiteMigrationManager>(), parent);
    // open() returns at once and no pointer to the sheet is kept here, so the sheet has to delete
    // itself when closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
