// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sitefollowers.h"

#include "debugging/spxmanager.h"
#include "debugging/xdebugmanager.h"
#include "projects/projectsessionmanager.h"
#include "sites/sitemanager.h"

#include <QPointer>

#include <QCoroTask>

namespace {

// Takes the sites by value, so the coroutine frame keeps its own list while it is suspended. The
// managers come by reference and must outlive the task.
QCoro::Task<void> forgetSwitches(XdebugManager &xdebug, SpxManager &spx, QList<Site> removed)
{
    auto forgetDebugger = xdebug.removeSites(removed);
    co_await std::move(forgetDebugger);
    // Started only once the debugger's removal has finished: the two run one after the other.
    auto forgetProfiler = spx.removeSites(removed);
    co_await std::move(forgetProfiler);
}

// The caller decides both flags before this task starts, so they show what was switched on at the
// time of the change. With debugger true and profiler false, only the first block runs.
QCoro::Task<void> moveSwitches(XdebugManager &xdebug, SpxManager &spx, Site before, Site after,
                               bool debugger, bool profiler)
{
    if (debugger) {
        auto moveDebugger = xdebug.handlePhpVersionChange(before, after);
        co_await std::move(moveDebugger);
    }
    if (profiler) {
        auto moveProfiler = spx.handlePhpVersionChange(before, after);
        co_await std::move(moveProfiler);
    }
}

} // namespace

void SiteFollowers::follow(SiteManager &sites, XdebugManager &xdebug, SpxManager &spx,
                           ProjectSessionManager &sessions)
{
    // The switches ask which sites of a version still have one on.
    const QPointer<SiteManager> registry(&sites);
    // The managers keep this function and may call it after the registry is gone. The guarded
    // pointer then turns the answer into an empty list.
    const auto currentSites = [registry]() {
        return registry ? registry->sites() : QList<Site>();
    };
    xdebug.setSiteListProvider(currentSites);
    spx.setSiteListProvider(currentSites);

    // With the session manager as context, the connection ends when either side is destroyed, so
    // the captured reference is not used after that.
    QObject::connect(&sites, &SiteManager::sitesRemoved, &sessions,
                     [&sessions](const QList<Site> &removed) {
                         for (const Site &site : removed)
                             sessions.discardSession(site.id);
                     });
    // Unlinking only stops the session; discarding it is left to sitesRemoved above.
    QObject::connect(&sites, &SiteManager::siteUnlinked, &sessions,
                     [&sessions](const Site &site) { sessions.stop(site.id); });

    QObject::connect(&sites, &SiteManager::sitesRemoved, &sites,
                     [&sites, &xdebug, &spx](const QList<Site> &removed) {
                         sites.runInBackground(forgetSwitches(xdebug, spx, removed));
                     });
    QObject::connect(&sites, &SiteManager::phpVersionChanged, &sites,
                     [&sites, &xdebug, &spx](const Site &before, const Site &after) {
                         // The switches are looked up under the name the site had before the
                         // change. When both are off, no task is started.
                         const bool debugger = xdebug.enabledSiteNames().contains(before.name);
                         const bool profiler = spx.enabledSiteNames().contains(before.name);
                         if (debugger || profiler)
                             sites.runInBackground(
                                 moveSwitches(xdebug, spx, before, after, debugger, profiler));
                     });
}

void SiteFollowers::followShared()
{
    // A static local is initialised once, even with several threads calling. A second follow() on
    // the same objects would double the connections, and each removal would be handled twice.
    static const bool connected = [] {
        follow(SiteManager::shared(), XdebugManager::shared(), SpxManager::shared(),
               ProjectSessionManager::shared());
        return true;
    }();
    (void)connected;
}
