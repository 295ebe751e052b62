// SPDX-License-Identifier: GPL-3.0-or-later
// How a switched-on site's requests reach the debugger pool: the nginx writer's routing
// questions, the health pass that brings a fallen debugger pool back, and the trigger mode.
#include "debugging/xdebugmanager.h"

#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "platform/userdefaults.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

// Answers the nginx writer from the switched-on names, the ini file on disk and the trigger flag.
// The answers take effect only when a site's file is written and nginx reloaded, so code that
// changes one of the three has to do both afterwards. reconcileDebuggerPools() picks the versions
// whose pool is down and reconcileVersion() restarts each in the background, with m_reconciling
// and m_runtimeRetryAfter keeping passes from overlapping or retrying too soon.
bool XdebugManager::routesToDebuggerPool(const Site &site) const
{
    return m_enabledSiteNames.contains(site.name) && QFileInfo::exists(iniPath(site.phpVersion));
}

bool XdebugManager::autoTriggerApplies(const Site &site) const
{
    return m_autoTriggerEnabled && m_enabledSiteNames.contains(site.name);
}

void XdebugManager::recordRuntimeFallback(const QString &error, const Site &site)
{
    // Marks the whole version as failed but gives the error to this site alone. The site's name
    // stays in the switched-on set, so isActive() turns false while a later health pass can still
    // bring the pool back.
    setRuntimeState(site.phpVersion, XdebugRuntimeState::failed(error));
    setLastError(site.name, error);
    logDebug(QStringLiteral("Xdebug runtime fallback for ") + domainOf(site) + QStringLiteral(": ")
             + error);
}

void XdebugManager::reconcileDebuggerPools(const QList<Site> &sites)
{
    QMap<PhpVersion, QList<Site>> groups;
    // Keeps each version once, in order of first appearance: sites on 8.3, 8.2 and 8.3 give 8.3,
    // 8.2, with two sites in the first group.
    QList<PhpVersion> order;
    for (const Site &site : sites) {
        if (!m_enabledSiteNames.contains(site.name))
            continue;
        if (!groups.contains(site.phpVersion))
            order << site.phpVersion;
        groups[site.phpVersion] << site;
    }
    if (order.isEmpty())
        return;
    const QDateTime current = now();
    for (PhpVersion version : std::as_const(order)) {
        const QList<Site> &group = groups[version];
        // Switching a site can stop and start this same pool, so a restart from here could cross
        // it; one busy site holds back its whole version.
        const bool busy = m_installingVersions.contains(version)
            || std::any_of(group.cbegin(), group.cend(), [this](const Site &site) {
                              return m_siteOperations.contains(site.name);
                          });
        if (busy || m_reconciling.contains(version) || !QFileInfo::exists(iniPath(version))
            || !m_phpFpm.isDebugStopped(version))
            continue;
        const auto retry = m_runtimeRetryAfter.constFind(version);
        // After a failure at 12:00:00 the version is skipped until 12:01:00; a pass at exactly
        // that time tries again.
        if (retry != m_runtimeRetryAfter.cend() && *retry > current)
            continue;
        // Not awaited: the pass returns at once, the version stays marked until it is done.
        reconcileVersion(version, group);
    }
}

QCoro::Task<void> XdebugManager::reconcileVersion(PhpVersion version, QList<Site> group)
{
    // Not awaited by anyone: it may outlast this manager (the application quitting).
    const QPointer<XdebugManager> self(this);
    // QCoro tasks run at once up to their first wait, so the mark is set before the pass goes on
    // and the next pass already sees it.
    m_reconciling.insert(version);
    std::optional<QString> failure;
    try {
        co_await m_phpFpm.ensureDebugRunning(version);
        if (!self)
            co_return;
        m_runtimeRetryAfter.remove(version);
        // An earlier fallback may have left these files on the regular pool, so each is written
        // again now that the debugger pool is up.
        for (const Site &site : std::as_const(group)) {
            co_await nginx().writeSiteConfig(site);
            if (!self)
                co_return;
        }
        co_await nginx().reload();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        // Counted from the moment of failure, not from the start of the pass, so a slow attempt
        // still gets the full pause. It also covers an nginx failure after the pool came up, where
        // the earlier entry was just removed.
        m_runtimeRetryAfter.insert(version, now().addSecs(runtimeRetrySeconds));
        for (const Site &site : std::as_const(group))
            recordRuntimeFallback(*failure, site);
        co_await rewriteAndReload(group);
    } else {
        // The fallback's failure is over: its state and the sites' errors go with it. A failed
        // state no longer knows the extension's path, so it is computed anew.
        for (const Site &site : std::as_const(group))
            setLastError(site.name, std::nullopt);
        if (const std::optional<QString> path = runtimeState(version).path())
            setRuntimeState(version, XdebugRuntimeState::active(*path));
        else
            co_await refreshRuntime(version);
    }
    if (self)
        m_reconciling.remove(version);
}

QCoro::Task<void> XdebugManager::setAutoTriggerEnabled(bool enabled, QList<Site> sites)
{
    if (enabled == m_autoTriggerEnabled)
        co_return;
    // Set before the files are written, because the writer reads the flag through
    // autoTriggerApplies().
    m_autoTriggerEnabled = enabled;
    m_defaults.setValue(autoTriggerStorageKey, enabled);
    Q_EMIT autoTriggerEnabledChanged();
    QList<Site> debugged;
    for (const Site &site : std::as_const(sites)) {
        if (m_enabledSiteNames.contains(site.name))
            debugged << site;
    }
    const QPointer<XdebugManager> self(this);
    std::optional<QString> failure;
    try {
        for (const Site &site : std::as_const(debugged)) {
            co_await nginx().writeSiteConfig(site);
            if (!self)
                co_return;
        }
        co_await nginx().reload();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure) {
        if (enabled) {
            presenter().showSuccess(QStringLiteral("Automatic Xdebug Triggers Enabled"),
                                    QStringLiteral("Requests to Xdebug-enabled sites now start a "
                                                   "debug session automatically."));
        } else {
            presenter().showSuccess(QStringLiteral("Manual Xdebug Triggers Enabled"),
                                    QStringLiteral("Use XDEBUG_TRIGGER from your IDE or browser "
                                                   "extension to start a debug session."));
        }
        co_return;
    }
    // The early return above ensures that the former value was the opposite of `enabled`, so
    // negating it restores the flag, and the second signal corrects the views. The files are
    // rewritten because the loop may have failed midway, with some sites already in the new mode.
    m_autoTriggerEnabled = !enabled;
    m_defaults.setValue(autoTriggerStorageKey, !enabled);
    Q_EMIT autoTriggerEnabledChanged();
    co_await rewriteAndReload(debugged);
    if (!self)
        co_return;
    logDebug(QStringLiteral("Updating Xdebug trigger routing failed: ") + *failure);
    presenter().showError(QStringLiteral("Xdebug Routing Failed"), *failure,
                          QStringLiteral("View Logs"));
}
