// SPDX-License-Identifier: GPL-3.0-or-later
// The database browser: the "database" window and the browser tool section, one shared browser
// behind both.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/errorpresenter.h"
#include "databases/browser/databasebrowser.h"
#include "databases/browser/views/databasebrowserview.h"
#include "sites/sitemanager.h"

void Extensions::addDatabaseBrowser(ShellExtensions &shell)
{
    shell.addWindow(
        {QStringLiteral("database"), QStringLiteral("Database Browser"), QSize(780, 500), [] {
             return new DatabaseBrowserView(DatabaseBrowser::shared(), SiteManager::shared(),
                                            ErrorPresenter::shared());
         }});
    shell.addPane(AppSection::dbBrowser, [](MainUnifiedView &) -> QWidget * {
        return new DatabaseBrowserView(DatabaseBrowser::shared(), SiteManager::shared(),
                                       ErrorPresenter::shared());
    });
}
