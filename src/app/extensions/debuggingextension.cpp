// SPDX-License-Identifier: GPL-3.0-or-later
// The profiler and debugger cards of the site detail pane.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "debugging/spxmanager.h"
#include "debugging/views/spxcardview.h"
#include "debugging/views/xdebugcardview.h"
#include "debugging/xdebugmanager.h"
#include "provisioning/phpdownloadmanager.h"
#include "services/servicemanager.h"
#include "sites/panes/sitedetailpaneview.h"

void Extensions::addDebugging(ShellExtensions &shell)
{
    // The shared debugger switches hand nginx its per-site pool routing as they come up.
    XdebugManager::shared();
    // A missing Xdebug comes first from the distribution's package, where there is one.
    const PhpDownloadManager::PackageRoute route = PhpDownloadManager::defaultPackageRoute();
    if (route.name == u"apt")
        XdebugManager::shared().setPackageRoute(route.command, QStringLiteral("php%1-xdebug"));
    else if (route.name == u"dnf")
        XdebugManager::shared().setPackageRoute(route.command, QStringLiteral("php-pecl-xdebug3"));
    shell.addSiteCards([](SiteDetailPaneView &pane) {
        auto *spx = new SpxCardView(SpxManager::shared(), pane.site());
        auto *xdebug = new XdebugCardView(XdebugManager::shared(), pane.site());
        pane.insertCard(SiteDetailPaneView::CardSlot::profiler, spx);
        pane.insertCard(SiteDetailPaneView::CardSlot::debugger, xdebug);
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, spx, &SpxCardView::setSite);
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, xdebug, &XdebugCardView::setSite);
        // The service table's PHP-FPM row runs once every version's pool runs.
        xdebug->followPools({
            [](PhpVersion) {
                const std::optional<ServiceInfo> row
                    = ServiceManager::shared().service(ServiceManager::phpFpmName);
                return row && row->state == ServiceState::running;
            },
            [](QObject *receiver, std::function<void()> changed) {
                QObject::connect(&ServiceManager::shared(), &ServiceManager::servicesChanged,
                                 receiver, changed);
            },
        });
    });
}
