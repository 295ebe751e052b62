// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "debugging/debuggingfiles.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugerror.h"
#include "platform/userdefaults.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Keeps three things in step for a site's Xdebug switch: the ini file of its PHP version, that
// version's debugger PHP-FPM pool and the site's nginx file. Enabling works in that order and
// checks the ini file before the pool starts; disabling takes ini and pool away only when no other
// switched-on site uses the version. Both work from a snapshot that a failure restores before
// nginx is rewritten. The coroutines hold a QPointer to the manager and test it after waits before
// they touch members again. The trigger flag stays false unless the settings hold a value.
XdebugManager::XdebugManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : DebuggerExtensionSwitches(QStringLiteral("Xdebug"), enabledSitesStorageKey, defaults, phpFpm,
                                parent)
{
    if (m_defaults.contains(autoTriggerStorageKey))
        m_autoTriggerEnabled = m_defaults.value(autoTriggerStorageKey).toBool();
}

XdebugManager &XdebugManager::shared()
{
    // Created on the first call. Only the pointer is static, so static destruction at exit does
    // not destroy the manager.
    static XdebugManager *instance = withSharedCollaborators(
        new XdebugManager(UserDefaults::shared(), PhpFpmManager::shared()));
    return *instance;
}

void XdebugManager::setNginxManager(NginxManager *nginx)
{
    DebuggerExtensionManager::setNginxManager(nginx);
    if (!nginx)
        return;
    // nginx asks this manager which pool each site's PHP goes to when it writes the site's blocks.
    const QPointer<XdebugManager> self(this);
    // nginx keeps these callbacks and may call them after this manager is gone, hence the guarded
    // pointer: the routing question then gets a default PhpPoolRoute, and a fallback report is
    // dropped.
    nginx->setPoolRouting({
        [self](const Site &site) {
            if (!self)
                return PhpPoolRoute();
            return PhpPoolRoute {self->routesToDebuggerPool(site), self->autoTriggerApplies(site)};
        },
        [self](const Site &site, const QString &error) {
            if (self)
                self->recordRuntimeFallback(error, site);
        },
    });
}

void XdebugManager::setSpxManager(SpxManager *spx)
{
    m_spx = spx;
}

void XdebugManager::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void XdebugManager::setPinnedBottles(PinnedXdebugBottles bottles)
{
    m_pinnedBottles = std::move(bottles);
}

void XdebugManager::setPackageRoute(QStringList command, QString packagePattern,
                                    QString distributionPrefix)
{
    m_packageInstallCommand = std::move(command);
    m_packagePattern = std::move(packagePattern);
    m_distributionPrefix = std::move(distributionPrefix);
}

SpxManager &XdebugManager::spx() const
{
    return m_spx ? *m_spx : SpxManager::shared();
}

DebuggerExtensionManager &XdebugManager::otherTool() const
{
    return spx();
}

QDateTime XdebugManager::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QString XdebugManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.xdebugIniDirectory(version) + u'/' + xdebugIniFileName;
}

QString XdebugManager::logPath(PhpVersion version) const
{
    return m_config.logDir() + QStringLiteral("/xdebug-php") + version.toString()
        + QStringLiteral(".log");
}

// Queries ---------------------------------------------------------------------------------------

bool XdebugManager::isBusy(const Site &site) const
{
    // An install makes every site of its version busy, not just the one that asked for it, because
    // the extension and the debugger pool belong to the version.
    return m_siteOperations.contains(site.name) || m_installingVersions.contains(site.phpVersion);
}

QString XdebugManager::statusText(XdebugSiteOperation operation)
{
    if (operation == XdebugSiteOperation::verifying)
        return QStringLiteral("Testing site runtime…");
    return stepText(operation, QStringLiteral("Xdebug"));
}

std::optional<QString> XdebugManager::operationStatusText(const Site &site) const
{
    return currentOperationText(site, &XdebugManager::statusText);
}

bool XdebugManager::isActive(const Site &site) const
{
    // Computed afresh on each call, so a pool that died or an ini file that was deleted turns the
    // answer to false although the site's switch is still on.
    return m_enabledSiteNames.contains(site.name)
        && runtimeState(site.phpVersion).kind() == XdebugRuntimeState::Kind::active
        && QFileInfo::exists(iniPath(site.phpVersion)) && !m_phpFpm.isDebugStopped(site.phpVersion)
        && siteConfigRoutesToDebugger(site);
}

bool XdebugManager::siteConfigRoutesToDebugger(const Site &site) const
{
    return siteConfigPassesTo(site, true);
}

void XdebugManager::verifyDebuggerRouting(const Site &site) const
{
    // The pool is tested first, so a stopped pool is named as the cause even when the nginx file
    // is right. enable() catches either error and rolls back.
    if (m_phpFpm.isDebugStopped(site.phpVersion)) {
        throw XdebugError::makeSiteVerificationFailed(
            domainOf(site),
            QStringLiteral("The dedicated PHP ") + site.phpVersion.toString()
                + QStringLiteral(" debugger pool is not running."));
    }
    if (!siteConfigRoutesToDebugger(site)) {
        throw XdebugError::makeSiteVerificationFailed(
            domainOf(site),
            QStringLiteral("Nginx did not route the site to the Xdebug PHP-FPM socket."));
    }
}

// Switching -------------------------------------------------------------------------------------

void XdebugManager::stopDebuggerPool(PhpVersion version)
{
    m_phpFpm.stop(version, true);
}

void XdebugManager::unloadFromVersion(PhpVersion version)
{
    // PHP reads its ini files when it starts, so deleting the file alone would leave Xdebug loaded
    // in the running pool. With the file gone, routesToDebuggerPool() answers false and the health
    // pass skips the version.
    stopDebuggerPool(version);
    removeFileIgnoringErrors(iniPath(version));
}

QCoro::Task<void> XdebugManager::enable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    // Tested before anything is changed, so this exit needs no rollback.
    if (!QFileInfo::exists(m_binary.phpBinaryPath(version))) {
        recordFailure(XdebugError::makePhpUnavailable(version).message(), site);
        co_return;
    }
    // Every wait below may outlast this manager (the application quitting): nothing of it is
    // touched after one that did.
    const QPointer<XdebugManager> self(this);
    const bool released = co_await releaseFromOtherTool(site);
    if (!self || !released)
        co_return;
    clearMessages(name);
    setOperation(name, XdebugSiteOperation::enabling);

    // The path is needed even when the running pool is kept: finishEnabling() receives it at the
    // end.
    const std::optional<QString> path
        = co_await discoverInBackground(makeDiscoveryContext(version));
    if (!self)
        co_return;
    if (!path) {
        setRuntimeState(version, XdebugRuntimeState::missing());
        recordFailure(XdebugError::makeExtensionNotFound(version).message(), site);
        setOperation(name, std::nullopt);
        co_return;
    }

    const QString ini = iniPath(version);
    // Must be taken before the ini file is written and the name is added; otherwise
    // rollBackEnabling() would restore the half-made new state.
    const SwitchSnapshot before = snapshot(version);

    bool keptPool = false;
    // C++ allows no co_await inside a catch handler, so the handlers only note the text and the
    // rollback runs after them.
    std::optional<QString> failure;
    // When a site of this version is already on and php still loads Xdebug in debug mode through
    // the existing ini file, the pool is left running and the debug sessions of other sites are
    // not cut. A failed check is no error here, it only leads to the full set-up below.
    if (hasEnabledSite(version) && QFileInfo::exists(ini)) {
        try {
            keptPool = co_await verifyRuntime(version, false);
        } catch (const std::exception &) {
            keptPool = false;
        }
        if (!self)
            co_return;
    }
    if (!keptPool) {
        try {
            // Decides whether the ini file names the extension. If the build loads Xdebug by
            // itself, nullopt is passed instead of the path, since PHP warns about a module that
            // is loaded twice.
            const bool loaded = co_await loadedWithoutManagedIni(version);
            if (!self)
                co_return;
            DebuggingFiles::writeAtomically(
                ini, xdebugIniContents(loaded ? std::nullopt : path, logPath(version)).toUtf8());
            // Not quiet, so an ini file that fails to bring up Xdebug in debug mode throws here,
            // before the pool is stopped or its configuration rewritten.
            co_await verifyRuntime(version, false);
            if (!self)
                co_return;
            // A pool that is already running has read the earlier ini file; only a fresh start
            // picks up the new one.
            stopDebuggerPool(version);
            m_phpFpm.writeConfig(version, true);
            co_await m_phpFpm.start(version, true);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
        if (!self)
            co_return;
    }
    if (!failure) {
        // Has to come before the nginx file is written: the writer asks routesToDebuggerPool(),
        // which wants both the name and the ini file. Without the name the site would get its
        // regular pool and the check below would throw.
        addEnabledSite(name);
        try {
            co_await nginx().writeSiteConfig(site);
            if (!self)
                co_return;
            co_await nginx().reload();
            if (!self)
                co_return;
            // The write and the reload can both succeed with the site on its regular pool, as the
            // fallback callback shows, so the result itself is checked.
            verifyDebuggerRouting(site);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
        if (!self)
            co_return;
    }
    if (failure) {
        co_await rollBackEnabling(site, before, keptPool, *failure);
        co_return;
    }

    finishEnabling(site, *path,
                   m_autoTriggerEnabled
                       ? QStringLiteral("Xdebug is active. Start listening for PHP debug "
                                        "connections in your IDE.")
                       : QStringLiteral("Xdebug is active. Start your IDE listener and send "
                                        "XDEBUG_TRIGGER with the request."),
                   domainOf(site) + QStringLiteral(" is ready on IDE port 9003."));
}

QCoro::Task<void> XdebugManager::rollBackEnabling(Site site, SwitchSnapshot before, bool keptPool,
                                                  QString error)
{
    const QPointer<XdebugManager> self(this);
    const PhpVersion version = site.phpVersion;
    const Site target = site;
    // Comes before the nginx rewrite below, because the routing callbacks read the names and the
    // ini file that are put back here.
    restore(before, version);
    // A kept pool was neither stopped nor reconfigured, so it goes on serving the other sites.
    if (!keptPool) {
        stopDebuggerPool(version);
        // Other sites of the version still route to the debugger pool: with their ini file put
        // back, they get their pool back instead of failing until the next health pass.
        if (before.ini && hasEnabledSite(version)) {
            try {
                m_phpFpm.writeConfig(version, true);
                co_await m_phpFpm.start(version, true);
            } catch (const std::exception &e) {
                // Only logged, so that the error which started the rollback stays the one
                // reported.
                logDebug(QStringLiteral("Xdebug: PHP ") + version.toString()
                         + QStringLiteral(" debugger pool not restarted: ") + describe(e));
            }
            if (!self)
                co_return;
        }
    }
    const QList<Site> rewritten {target};
    co_await rewriteAndReload(rewritten);
    if (!self)
        co_return;
    setRuntimeState(version, XdebugRuntimeState::failed(error));
    failSwitch(target, error);
}

QCoro::Task<void> XdebugManager::disable(Site site)
{
    const QPointer<XdebugManager> self(this);
    const PhpVersion version = site.phpVersion;
    const std::optional<SwitchSnapshot> before = beginDisabling(site);
    if (!before)
        co_return;
    // With two sites on one version, switching off the first leaves pool and ini file alone;
    // switching off the second removes both.
    const bool remaining = hasEnabledSite(version);
    if (!remaining)
        unloadFromVersion(version);
    std::optional<QString> failure;
    try {
        co_await nginx().writeSiteConfig(site);
        if (!self)
            co_return;
        co_await nginx().reload();
    } catch (const std::exception &e) {
        failure = describe(e);
    }
    if (!self)
        co_return;
    if (failure) {
        // The ini file has to be back before the pool starts, as the pool reads it then, and
        // before nginx is rewritten, as the routing depends on it.
        restore(*before, version);
        stopDebuggerPool(version);
        bool written = true;
        try {
            m_phpFpm.writeConfig(version, true);
        } catch (const std::exception &) {
            // Without a written configuration the start is skipped, but the nginx rewrite and the
            // failure report still follow.
            written = false;
        }
        if (written) {
            try {
                co_await m_phpFpm.start(version, true);
            } catch (const std::exception &) {
                // Ignored: the health pass tries again.
            }
            if (!self)
                co_return;
        }
        const QList<Site> rewritten {site};
        co_await rewriteAndReload(rewritten);
        if (!self)
            co_return;
        failSwitch(site, *failure);
        co_return;
    }

    finishDisabling(version, remaining);
    logDebug(QStringLiteral("Xdebug disabled for ") + domainOf(site) + u'.');
    presenter().showSuccess(QStringLiteral("Xdebug Disabled"),
                            QStringLiteral("Debug triggers were removed from ") + domainOf(site)
                                + u'.');
    // Cleared last: while the operation is set, isBusy() stays true and the health pass leaves
    // this version's pool alone.
    setOperation(site.name, std::nullopt);
}

QCoro::Task<void> XdebugManager::removeSites(QList<Site> sites)
{
    const DroppedSites dropped = dropSites(sites);
    for (PhpVersion version : dropped.versions) {
        // The sites were dropped above, so a version counts as used only through sites that
        // remain.
        if (hasEnabledSite(version))
            continue;
        unloadFromVersion(version);
        demoteToInstalled(version);
    }
    for (const Site &site : dropped.sites)
        clearMessages(site.name);
    if (!dropped.sites.isEmpty())
        persistEnabledSiteNames();
    // Nothing here waits; this statement makes the function a coroutine, as its Task return type
    // needs.
    co_return;
}

QCoro::Task<void> XdebugManager::handlePhpVersionChange(Site oldSite, Site newSite)
{
    if (!dropMovedSite(oldSite, newSite))
        co_return;
    // The old version is cleaned up before the new one is set up. If the last switched-on site of
    // 8.2 moves to 8.3, the 8.2 pool stops and its ini file goes, then 8.3 is refreshed and
    // enabled.
    if (!hasEnabledSite(oldSite.phpVersion)) {
        unloadFromVersion(oldSite.phpVersion);
        demoteToInstalled(oldSite.phpVersion);
    }
    persistEnabledSiteNames();
    const QPointer<XdebugManager> self(this);
    co_await refreshRuntime(newSite.phpVersion);
    if (!self)
        co_return;
    co_await setEnabled(true, newSite);
    if (!self)
        co_return;
    // A missing name is the sign that enabling failed. Some exits of enable(), such as a missing
    // PHP program or extension, never write the nginx file, so it is rewritten here to follow the
    // new version.
    if (!m_enabledSiteNames.contains(newSite.name)) {
        const QList<Site> rewritten {newSite};
        co_await rewriteAndReload(rewritten);
    }
}
