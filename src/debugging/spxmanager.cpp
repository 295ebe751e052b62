// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/spxmanager.h"

#include "core/filelogger.h"
#include "platform/userdefaults.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>

#include <algorithm>

SpxManager::SpxManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
{
    const QStringList names = m_defaults.value(enabledSitesStorageKey).toStringList();
    m_enabledSiteNames = QSet<QString>(names.cbegin(), names.cend());
}

SpxManager &SpxManager::shared()
{
    static SpxManager instance(UserDefaults::shared(), PhpFpmManager::shared());
    return instance;
}

void SpxManager::setSiteListProvider(std::function<QList<Site>()> provider)
{
    m_siteList = std::move(provider);
}

bool SpxManager::hasEnabledSite(PhpVersion version) const
{
    if (!m_siteList)
        return false;
    const QList<Site> sites = m_siteList();
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &site) {
        return site.phpVersion == version && m_enabledSiteNames.contains(site.name);
    });
}

QString SpxManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.spxIniDirectory(version) + u'/' + spxIniFileName;
}

void SpxManager::persistEnabledSiteNames()
{
    QStringList names(m_enabledSiteNames.cbegin(), m_enabledSiteNames.cend());
    names.sort();
    m_defaults.setValue(enabledSitesStorageKey, names);
    Q_EMIT enabledSiteNamesChanged();
}

QCoro::Task<void> SpxManager::unloadFromVersion(PhpVersion version)
{
    QFile::remove(iniPath(version));
    m_phpFpm.stop(version, false);
    bool written = true;
    try {
        m_phpFpm.writeConfig(version, false);
    } catch (const std::exception &e) {
        written = false;
        logDebug(QStringLiteral("SPX: PHP-FPM ") + version.toString()
                 + QStringLiteral(" pool not written: ") + QString::fromUtf8(e.what()));
    }
    if (!written)
        co_return;
    try {
        auto start = m_phpFpm.start(version, false);
        co_await std::move(start);
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("SPX: PHP-FPM ") + version.toString()
                 + QStringLiteral(" not restarted: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SpxManager::removeSites(QList<Site> sites)
{
    QSet<PhpVersion> versions;
    for (const Site &site : std::as_const(sites)) {
        if (m_enabledSiteNames.remove(site.name))
            versions.insert(site.phpVersion);
    }
    if (versions.isEmpty())
        co_return;
    persistEnabledSiteNames();
    for (PhpVersion version : std::as_const(versions)) {
        if (hasEnabledSite(version))
            continue;
        auto unload = unloadFromVersion(version);
        co_await std::move(unload);
    }
}

QCoro::Task<void> SpxManager::handlePhpVersionChange(Site previous, Site updated)
{
    if (previous.phpVersion == updated.phpVersion || !m_enabledSiteNames.contains(previous.name))
        co_return;
    m_enabledSiteNames.remove(previous.name);
    persistEnabledSiteNames();
    if (!hasEnabledSite(previous.phpVersion)) {
        auto unload = unloadFromVersion(previous.phpVersion);
        co_await std::move(unload);
    }
    // The switch follows the site; loading the profiler into the new version's
    // pool is the enabling chain's work.
    m_enabledSiteNames.insert(updated.name);
    persistEnabledSiteNames();
}
