// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/xdebugmanager.h"

#include "core/filelogger.h"
#include "platform/userdefaults.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

XdebugManager::XdebugManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
{
    const QStringList names = m_defaults.value(enabledSitesStorageKey).toStringList();
    m_enabledSiteNames = QSet<QString>(names.cbegin(), names.cend());
    if (m_defaults.contains(autoTriggerStorageKey))
        m_autoTriggerEnabled = m_defaults.value(autoTriggerStorageKey).toBool();
}

XdebugManager &XdebugManager::shared()
{
    static XdebugManager instance(UserDefaults::shared(), PhpFpmManager::shared());
    return instance;
}

bool XdebugManager::routesToDebuggerPool(const Site &site) const
{
    if (!m_enabledSiteNames.contains(site.name))
        return false;
    return QFileInfo::exists(m_phpFpm.xdebugIniDirectory(site.phpVersion) + u'/'
                             + xdebugIniFileName);
}

bool XdebugManager::autoTriggerApplies(const Site &site) const
{
    return m_autoTriggerEnabled && m_enabledSiteNames.contains(site.name);
}

void XdebugManager::recordRuntimeFallback(const QString &error, const Site &site)
{
    m_lastError.insert(site.name, error);
    logDebug(QStringLiteral("Xdebug runtime fallback for ") + site.domain() + QStringLiteral(": ")
             + error);
    Q_EMIT lastErrorChanged();
}

void XdebugManager::setSiteListProvider(std::function<QList<Site>()> provider)
{
    m_siteList = std::move(provider);
}

void XdebugManager::setNginxManager(NginxManager *nginx)
{
    m_nginx = nginx;
}

NginxManager &XdebugManager::nginx() const
{
    return m_nginx ? *m_nginx : NginxManager::shared();
}

QString XdebugManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.xdebugIniDirectory(version) + u'/' + xdebugIniFileName;
}

bool XdebugManager::hasEnabledSite(PhpVersion version) const
{
    if (!m_siteList)
        return false;
    const QList<Site> sites = m_siteList();
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &site) {
        return site.phpVersion == version && m_enabledSiteNames.contains(site.name);
    });
}

void XdebugManager::persistEnabledSiteNames()
{
    QStringList names(m_enabledSiteNames.cbegin(), m_enabledSiteNames.cend());
    names.sort();
    m_defaults.setValue(enabledSitesStorageKey, names);
    Q_EMIT enabledSiteNamesChanged();
}

QCoro::Task<void> XdebugManager::removeSites(QList<Site> sites)
{
    QList<Site> removed;
    for (const Site &site : std::as_const(sites)) {
        if (m_enabledSiteNames.contains(site.name))
            removed << site;
    }
    if (removed.isEmpty())
        co_return;
    QSet<PhpVersion> versions;
    for (const Site &site : std::as_const(removed)) {
        m_enabledSiteNames.remove(site.name);
        versions.insert(site.phpVersion);
    }
    for (PhpVersion version : std::as_const(versions)) {
        if (hasEnabledSite(version))
            continue;
        m_phpFpm.stop(version, true);
        QFile::remove(iniPath(version));
    }
    bool errorsChanged = false;
    for (const Site &site : std::as_const(removed))
        errorsChanged = m_lastError.remove(site.name) > 0 || errorsChanged;
    if (errorsChanged)
        Q_EMIT lastErrorChanged();
    persistEnabledSiteNames();
    co_return;
}

QCoro::Task<void> XdebugManager::handlePhpVersionChange(Site oldSite, Site newSite)
{
    if (oldSite.phpVersion == newSite.phpVersion || !m_enabledSiteNames.contains(oldSite.name))
        co_return;
    m_enabledSiteNames.remove(oldSite.name);
    if (!hasEnabledSite(oldSite.phpVersion)) {
        m_phpFpm.stop(oldSite.phpVersion, true);
        QFile::remove(iniPath(oldSite.phpVersion));
    }
    m_enabledSiteNames.insert(newSite.name);
    persistEnabledSiteNames();
    // The writer routes the site to its new version's debugger pool when that
    // version is set up for Xdebug, else to the regular pool.
    try {
        auto write = nginx().writeSiteConfig(newSite);
        co_await std::move(write);
        auto reload = nginx().reload();
        co_await std::move(reload);
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("Xdebug: rewriting ") + newSite.name + QStringLiteral(" for PHP ")
                 + newSite.phpVersion.toString() + QStringLiteral(" failed: ")
                 + QString::fromUtf8(e.what()));
    }
}

void XdebugManager::reconcileDebuggerPools(const QList<Site> &sites)
{
    QMap<PhpVersion, QList<Site>> groups;
    QList<PhpVersion> order;
    for (const Site &site : sites) {
        if (!m_enabledSiteNames.contains(site.name))
            continue;
        if (!groups.contains(site.phpVersion))
            order << site.phpVersion;
        groups[site.phpVersion] << site;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (PhpVersion version : std::as_const(order)) {
        if (m_reconciling.contains(version) || !QFileInfo::exists(iniPath(version))
            || !m_phpFpm.isDebugStopped(version))
            continue;
        const auto retry = m_runtimeRetryAfter.constFind(version);
        if (retry != m_runtimeRetryAfter.cend() && *retry > now)
            continue;
        // Not awaited: the pass returns at once, the version stays marked until it is done.
        reconcileVersion(version, groups.value(version));
    }
}

QCoro::Task<void> XdebugManager::reconcileVersion(PhpVersion version, QList<Site> group)
{
    m_reconciling.insert(version);
    std::optional<QString> failure;
    try {
        auto start = m_phpFpm.ensureDebugRunning(version);
        co_await std::move(start);
        m_runtimeRetryAfter.remove(version);
        for (const Site &site : std::as_const(group)) {
            auto write = nginx().writeSiteConfig(site);
            co_await std::move(write);
        }
        auto reload = nginx().reload();
        co_await std::move(reload);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        m_runtimeRetryAfter.insert(version,
                                   QDateTime::currentDateTimeUtc().addSecs(runtimeRetrySeconds));
        for (const Site &site : std::as_const(group)) {
            recordRuntimeFallback(*failure, site);
            try {
                auto write = nginx().writeSiteConfig(site);
                co_await std::move(write);
            } catch (const std::exception &) {
                // The writer has recorded its own fallback.
            }
        }
        try {
            auto reload = nginx().reload();
            co_await std::move(reload);
        } catch (const std::exception &) {
            // A failing reload shows its own toast.
        }
    }
    m_reconciling.remove(version);
}
