// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/spxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "debugging/debuggingfiles.h"
#include "debugging/xdebugmanager.h"
#include "platform/desktop.h"
#include "platform/userdefaults.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

SpxManager::SpxManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : DebuggerExtensionSwitches(QStringLiteral("SPX"), enabledSitesStorageKey, defaults, phpFpm,
                                parent)
{ }

SpxManager &SpxManager::shared()
{
    // The static holds a bare pointer, so no destructor runs through it at exit, when other shared
    // objects may already be gone.
    static SpxManager *instance
        = withSharedCollaborators(new SpxManager(UserDefaults::shared(), PhpFpmManager::shared()));
    return *instance;
}

void SpxManager::setXdebugManager(XdebugManager *xdebug)
{
    // Not owned, so it must outlive its use here; null returns to the shared instance.
    m_xdebug = xdebug;
}

void SpxManager::setDesktop(Desktop *desktop)
{
    m_desktop = desktop;
}

void SpxManager::setHomebrewPath(std::optional<QString> path)
{
    m_homebrewPath = std::move(path);
}

XdebugManager &SpxManager::xdebug() const
{
    return m_xdebug ? *m_xdebug : XdebugManager::shared();
}

DebuggerExtensionManager &SpxManager::otherTool() const
{
    return xdebug();
}

Desktop &SpxManager::desktop() const
{
    return m_desktop ? *m_desktop : Desktop::shared();
}

QString SpxManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.spxIniDirectory(version) + u'/' + iniFileName;
}

QString SpxManager::spxDataDirectory(PhpVersion version) const
{
    // One folder per PHP version, for example ".../spx/8.3", so versions do not mix their
    // profiles.
    return m_config.appSupportDir() + QStringLiteral("/spx/") + version.toString();
}

QString SpxManager::accessKey()
{
    if (m_accessKey)
        return *m_accessKey;
    const QString stored = m_defaults.string(accessKeyStorageKey);
    // At least 32 characters are required: a stored key of 31, or none at all, is replaced by a
    // new one.
    if (stored.size() > 31) {
        m_accessKey = stored;
        return stored;
    }
    // Two UUIDs of 36 characters make 72; without their eight dashes, 64 lower-case hexadecimal
    // digits remain.
    QString key = QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    key = key.remove(u'-').toLower();
    // Stored at once, because enable() writes the key into the ini file: a different key after the
    // next start would no longer match that file.
    m_defaults.setValue(accessKeyStorageKey, key);
    m_accessKey = key;
    return key;
}

// Queries ---------------------------------------------------------------------------------------

QString SpxManager::statusText(SpxSiteOperation operation)
{
    if (operation == SpxSiteOperation::checking)
        return QStringLiteral("Checking SPX…");
    if (operation == SpxSiteOperation::opening)
        return QStringLiteral("Verifying profiler…");
    return stepText(operation, QStringLiteral("SPX"));
}

std::optional<QString> SpxManager::statusText(const Site &site) const
{
    // The lambda is needed to pick the static overload; the bare name statusText would be
    // ambiguous.
    return currentOperationText(site,
                                [](SpxSiteOperation operation) { return statusText(operation); });
}

bool SpxManager::checkNginxRouting(const Site &site) const
{
    // False selects the regular pool, the same flag that restartRegularPool() passes.
    return siteConfigPassesTo(site, false);
}

bool SpxManager::isActive(const Site &site) const
{
    // The checks in memory come first and those that read files last, so a site that is off costs
    // no disk access. The files are checked as well because they can change behind the manager's
    // back.
    return m_enabledSiteNames.contains(site.name)
        && !xdebug().enabledSiteNames().contains(site.name)
        && runtimeState(site.phpVersion).kind() == SpxRuntimeState::Kind::active
        && QFileInfo::exists(iniPath(site.phpVersion)) && checkNginxRouting(site);
}

std::runtime_error SpxManager::makeError(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Switching -------------------------------------------------------------------------------------

QCoro::Task<void> SpxManager::restartRegularPool(PhpVersion version)
{
    // PHP reads its ini files only when it starts, so a changed one needs a full stop and start.
    // Every site on this version's regular pool is interrupted meanwhile. An exception after the
    // stop leaves the pool down, so callers catch it.
    m_phpFpm.stop(version, false);
    m_phpFpm.writeConfig(version, false);
    co_await m_phpFpm.start(version, false);
}

QCoro::Task<void> SpxManager::unloadFromVersion(PhpVersion version)
{
    // The file has to go before the restart, or the new pool would load the profiler again. A
    // failed restart is only logged, so the callers carry on with their own bookkeeping.
    removeFileIgnoringErrors(iniPath(version));
    try {
        co_await restartRegularPool(version);
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("SPX: PHP-FPM ") + version.toString()
                 + QStringLiteral(" pool not restarted: ") + describe(e));
    }
}

QCoro::Task<void> SpxManager::enable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    // Every wait below may outlast this manager (the application quitting): nothing of it is
    // touched after one that did.
    const QPointer<SpxManager> self(this);
    m_handingOver.insert(name);
    co_await refreshRuntime(version);
    if (!self)
        co_return;
    // The mark covers just the refresh above, which reports problems through the published state
    // and does not throw, so the name does not stay behind.
    m_handingOver.remove(name);
    const std::optional<QString> path = runtimeState(version).path();
    if (!path) {
        recordFailure(QStringLiteral("SPX is not installed for PHP ") + version.toString()
                          + QStringLiteral(". Use Install SPX before enabling this site."),
                      site);
        co_return;
    }
    clearMessages(name);
    setOperation(name, SpxSiteOperation::enabling);
    const bool released = co_await releaseFromOtherTool(site);
    if (!self)
        co_return;
    if (!released) {
        setOperation(name, std::nullopt);
        co_return;
    }
    const QString ini = iniPath(version);
    // Taken after the other tool has let go and before the ini file or the enabled sites change
    // here, so the rollback has the state to return to.
    const SwitchSnapshot before = snapshot(version);
    std::optional<QString> failure;
    try {
        const QString data = spxDataDirectory(version);
        if (!QDir().mkpath(data))
            throw makeError(QStringLiteral("Could not create the SPX data folder ") + data + u'.');
        // Profiles hold request data: only the user may read them.
        QFile::setPermissions(
            data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // When PHP's own configuration already loads SPX, the managed file leaves out the
        // extension's path: loading the module twice makes PHP warn at every start.
        const bool loaded = co_await loadedWithoutManagedIni(version);
        if (!self)
            co_return;
        // The ini file holds the interface's key.
        DebuggingFiles::writeAtomically(
            ini, spxIniContents(loaded ? std::nullopt : path, accessKey(), data).toUtf8(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Tests the new ini file in a separate php run before the shared pool is restarted with
        // it.
        co_await verifyRuntime(version);
        if (!self)
            co_return;
        co_await restartRegularPool(version);
        if (!self)
            co_return;
        // The site joins once the pool is running again; a failure in the nginx steps that follow
        // still goes through the rollback below.
        addEnabledSite(name);
        co_await nginx().writeSiteConfig(site);
        if (!self)
            co_return;
        co_await nginx().reload();
        if (!self)
            co_return;
        // Reads the written configuration back: a reload without an error does not show that the
        // site points to the regular pool.
        if (!checkNginxRouting(site))
            throw makeError(
                QStringLiteral("Nginx is not routing this site to the SPX-compatible PHP pool."));
    } catch (const std::exception &e) {
        // Only noted here, because C++ does not allow co_await inside a catch block and the
        // rollback has to wait.
        failure = describe(e);
    }
    if (!self)
        co_return;
    if (failure) {
        // The order matters: the old state returns first, so that the restarted pool reads the old
        // ini file and the site's nginx file is rewritten from the old switches. The failure is
        // published last, so the rollback cannot overwrite it.
        restore(before, version);
        try {
            co_await restartRegularPool(version);
        } catch (const std::exception &) {
            // Ignored: the pool is restarted by the next reconfiguration.
        }
        if (!self)
            co_return;
        const QList<Site> rewritten {site};
        co_await rewriteAndReload(rewritten);
        if (!self)
            co_return;
        setRuntimeState(version, SpxRuntimeState::failed(*failure));
        failSwitch(site, *failure);
        co_return;
    }
    finishEnabling(site, *path,
                   QStringLiteral("SPX is active. Xdebug was disabled for this site because "
                                  "both tools instrument PHP requests."),
                   domainOf(site) + QStringLiteral(" is ready for profiling."));
}

QCoro::Task<void> SpxManager::disable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const std::optional<SwitchSnapshot> before = beginDisabling(site);
    if (!before)
        co_return;
    // The ini file serves all sites of the version. With two sites on PHP 8.3 switched on,
    // switching off the first leaves file and pool alone; switching off the second removes the
    // file and restarts the pool.
    if (!hasEnabledSite(version)) {
        const QPointer<SpxManager> self(this);
        removeFileIgnoringErrors(iniPath(version));
        std::optional<QString> failure;
        try {
            co_await restartRegularPool(version);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
        if (!self)
            co_return;
        if (failure) {
            // Without a restart the old processes may still hold the profiler, so the switch goes
            // back to its former state and the pool gets a second try with the restored file.
            restore(*before, version);
            try {
                co_await restartRegularPool(version);
            } catch (const std::exception &) {
                // Ignored: reported below.
            }
            if (!self)
                co_return;
            failSwitch(site, *failure);
            co_return;
        }
    }
    // Asked again rather than remembered, since another site may have been switched on during the
    // waits above.
    finishDisabling(version, hasEnabledSite(version));
    setLastSuccess(site.name,
                   QStringLiteral("SPX profiling was disabled for ") + domainOf(site) + u'.');
    setOperation(site.name, std::nullopt);
}

QCoro::Task<void> SpxManager::removeSites(QList<Site> sites)
{
    const DroppedSites dropped = dropSites(sites);
    if (dropped.sites.isEmpty())
        co_return;
    // Saved before the first wait, so quitting during a pool restart does not bring the removed
    // sites back at the next start.
    persistEnabledSiteNames();
    const QPointer<SpxManager> self(this);
    for (PhpVersion version : dropped.versions) {
        if (hasEnabledSite(version))
            continue;
        co_await unloadFromVersion(version);
        if (!self)
            co_return;
        // The extension is still on disk and only no longer loaded, so the version goes back to
        // installed and not to missing.
        demoteToInstalled(version);
    }
}

QCoro::Task<void> SpxManager::handlePhpVersionChange(Site previous, Site updated)
{
    if (!dropMovedSite(previous, updated))
        co_return;
    persistEnabledSiteNames();
    const QPointer<SpxManager> self(this);
    // For a move from PHP 8.2 to 8.3, the 8.2 pool drops the profiler only if no other site there
    // uses it.
    if (!hasEnabledSite(previous.phpVersion))
        co_await unloadFromVersion(previous.phpVersion);
    if (!self)
        co_return;
    co_await refreshRuntime(updated.phpVersion);
    // Goes through the full switch-on for the new version, with its checks and rollback. If that
    // version has no SPX, the site stays off with the message to install it.
    if (self)
        co_await setEnabled(true, updated);
}
