// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class PhpFpmManager;
class UserDefaults;

// Owns the per-site debugger switches: which sites have Xdebug on, whether
// requests start a session without a trigger, and the last message per site.
// The nginx writer asks it which PHP-FPM pool a site's requests go to.
class XdebugManager final : public QObject
{
    Q_OBJECT

public:
    static inline const QString enabledSitesStorageKey
        = QStringLiteral("calvora.xdebug.enabledSiteNames");
    static inline const QString autoTriggerStorageKey
        = QStringLiteral("calvora.xdebug.autoTriggerEnabled");
    static inline const QString xdebugIniFileName = QStringLiteral("99-calvora-xdebug.ini");

    XdebugManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent = nullptr);
    static XdebugManager &shared();

    const QSet<QString> &enabledSiteNames() const { return m_enabledSiteNames; }
    bool autoTriggerEnabled() const { return m_autoTriggerEnabled; }
    QMap<QString, QString> lastError() const { return m_lastError; }

    // The site has its switch on and its version's Xdebug ini file exists.
    bool routesToDebuggerPool(const Site &site) const;
    // Automatic triggers are on and the site has its switch on.
    bool autoTriggerApplies(const Site &site) const;
    // The site is served by its regular pool because its debugger pool could
    // not be started; kept as the site's last error and logged.
    void recordRuntimeFallback(const QString &error, const Site &site);

Q_SIGNALS:
    void lastErrorChanged();

private:
    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    QSet<QString> m_enabledSiteNames;
    bool m_autoTriggerEnabled = false;
    QMap<QString, QString> m_lastError;
};
