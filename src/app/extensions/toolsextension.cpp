// SPDX-License-Identifier: GPL-3.0-or-later
// The Tinker console, as the "tinker" window and the main window's section, and the site pane's
// sharing card.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/desktop.h"
#include "provisioning/binarydownloadmanager.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/sitemanager.h"
#include "tools/tinkermanager.h"
#include "tools/tunnelmanager.h"
#include "tools/views/publicsharingview.h"
#include "tools/views/tinkerconsoleview.h"

namespace {

// Registers the Tinker console as a window and as a section, and adds the sharing card to the site
// detail pane. The window and the section use the same builder, which returns a new console on
// each call, all of them working with the one shared TinkerManager.
QWidget *tinkerConsole()
{
    return new TinkerConsoleView(TinkerManager::shared(), SiteManager::shared(),
                                 ConfigStore::shared());
}

} // namespace

void Extensions::addTools(ShellExtensions &shell)
{
    shell.addWindow({QStringLiteral("tinker"), QStringLiteral("PHP Tinker REPL"), QSize(980, 640),
                     tinkerConsole});
    shell.addPane(AppSection::tinker, [](MainUnifiedView &) { return tinkerConsole(); });
    shell.addSiteCards([](SiteDetailPaneView &pane) {
        auto *sharing = new PublicSharingView(
            {TunnelManager::shared(), BinaryDownloadManager::shared(), BinaryManager::shared(),
             ConfigStore::shared(), Desktop::shared()},
            pane.site());
        // The slot receives the titled frame, not the sharing view itself. The pointer to the
        // inner view is still needed below, since that is the widget that knows about sites.
        pane.insertCard(SiteDetailPaneView::CardSlot::publicSharing,
                        SiteDetailPaneView::titledCard(PublicSharingView::symbol,
                                                       PublicSharingView::title, sharing,
                                                       QStringLiteral("publicSharingCard")));
        // Moving to another site keeps the card and hands the new site to the view inside it.
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, sharing,
                         &PublicSharingView::setSite);
    });
}
