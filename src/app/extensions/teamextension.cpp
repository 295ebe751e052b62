// SPDX-License-Identifier: GPL-3.0-or-later
// The Team Sync window and section, and the git worktrees card of the site detail pane.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/configstore.h"
#include "platform/desktop.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/sitemanager.h"
#include "team/gitworktreemanager.h"
#include "team/teamsyncmanager.h"
#include "team/views/gitworktreesview.h"
#include "team/views/teamsyncview.h"

namespace {

QWidget *makeTeamSyncView()
{
    return new TeamSyncView(SiteManager::shared(), ConfigStore::shared(), Desktop::shared(),
                            new TeamSyncManager);
}

GitWorktreesView *makeWorktreesCard(const Site &site)
{
    return new GitWorktreesView(site, ConfigStore::shared(), Desktop::shared(),
                                new GitWorktreeManager);
}

} // namespace

void Extensions::addTeam(ShellExtensions &shell)
{
    shell.addMenulessWindow({QStringLiteral("team-sync"), QStringLiteral("Team Sync"), QSize(680, 520),
                     makeTeamSyncView});
    shell.addPane(AppSection::teamSync, [](MainUnifiedView &) { return makeTeamSyncView(); });
    shell.addSiteCards([](SiteDetailPaneView &pane) {
        pane.insertCard(SiteDetailPaneView::CardSlot::worktrees, makeWorktreesCard(pane.site()));
        // A card belongs to one folder: another folder gets a fresh card and manager.
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, &pane, [&pane](const Site &site) {
            auto *current = qobject_cast<GitWorktreesView *>(
                pane.card(SiteDetailPaneView::CardSlot::worktrees));
            if (!current || current->site().path != site.path)
                pane.insertCard(SiteDetailPaneView::CardSlot::worktrees, makeWorktreesCard(site));
        });
    });
}
