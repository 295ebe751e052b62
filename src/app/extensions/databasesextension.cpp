// SPDX-License-Identifier: GPL-3.0-or-later
// The Databases section, the "services" window, the database browser, and what the database
// services need of the sites and projects above them.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "databases/browser/databasebrowser.h"
#include "databases/browser/views/databasebrowserview.h"
#include "databases/databasemanager.h"
#include "databases/views/databasespaneview.h"
#include "databases/views/servicesview.h"
#include "platform/desktop.h"
#include "projects/laraveltoolsmanager.h"
#include "provisioning/nodemanager.h"
#include "sites/sitemanager.h"

// The "database" window, the browser tool section and the Databases section's "Database Browser"
// tab are views of one shared browser, so all three show the same connection.
static QWidget *newBrowserView()
{
    return new DatabaseBrowserView(DatabaseBrowser::shared(), SiteManager::shared(),
                                   ErrorPresenter::shared());
}

void Extensions::addDatabases(ShellExtensions &shell)
{
    DatabaseManager::shared().setProjectHooks(
        {[] { return SiteManager::shared().sites(); },
         [](QStringList arguments, QString folder, PhpVersion php) {
             return LaravelToolsManager::shared().runComposer(std::move(arguments),
                                                              std::move(folder), php);
         },
         [](QStringList arguments, QString folder, PhpVersion php) {
             return LaravelToolsManager::shared().runArtisan(std::move(arguments),
                                                             std::move(folder), php);
         },
         [] { return LaravelToolsManager::shared().lastOutput(); }});

    // The panel declares its own size.
    shell.addWindow(
        {QStringLiteral("services"), QStringLiteral("Services"), QSize(), withToasts([&shell] {
             return new ServicesView({DatabaseManager::shared(), NodeManager::shared(),
                                      NavigationState::shared(), [&shell] {
                                          shell.openWindow(QStringLiteral("main"));
                                      }});
         })});
    shell.addPane(AppSection::databases, [](MainUnifiedView &) -> QWidget * {
        return new DatabasesPaneView({DatabaseManager::shared(), NavigationState::shared(),
                                      ConfigStore::shared(), Desktop::shared(),
                                      ErrorPresenter::shared()},
                                     [] { return newBrowserView(); });
    });
}

void Extensions::addDatabaseBrowser(ShellExtensions &shell)
{
    shell.addWindow({QStringLiteral("database"), QStringLiteral("Database Browser"),
                     QSize(780, 500), withToasts(newBrowserView)});
    shell.addPane(AppSection::dbBrowser,
                  [](MainUnifiedView &) -> QWidget * { return newBrowserView(); });
}
