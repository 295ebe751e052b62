// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/xdebugmanager.h"

#include "core/filelogger.h"
#include "platform/userdefaults.h"
#include "webstack/phpfpmmanager.h"

#include <QFileInfo>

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
