// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>

class NginxManager;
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

    // How long a debugger pool that failed to come up is left alone.
    static constexpr int runtimeRetrySeconds = 60;

    // The registry's current sites, asked whether a PHP version still has a
    // switched-on site; the registry installs it. Without one no site counts.
    void setSiteListProvider(std::function<QList<Site>()> provider);
    // The writer used to re-route sites; NginxManager::shared() when none is set.
    void setNginxManager(NginxManager *nginx);

    // Some current site of exactly this version has its switch on.
    bool hasEnabledSite(PhpVersion version) const;
    // Forgets the switches of sites that are gone and stops the debugger pool
    // of every version no remaining switched-on site uses. Never throws.
    QCoro::Task<void> removeSites(QList<Site> sites);
    // Moves a switched-on site's debugger to its new PHP version: the old
    // version's pool goes when unused, and the site is written again so that
    // it reaches a pool of its new version. Never throws.
    QCoro::Task<void> handlePhpVersionChange(Site oldSite, Site newSite);
    // One health pass: brings up the debugger pool of each version that a
    // switched-on site needs, is configured and is down, unless it failed less
    // than a minute ago. Returns at once; the work goes on in the background
    // and reports only through recordRuntimeFallback.
    void reconcileDebuggerPools(const QList<Site> &sites);

Q_SIGNALS:
    void lastErrorChanged();
    void enabledSiteNamesChanged();

private:
    QString iniPath(PhpVersion version) const;
    void persistEnabledSiteNames();
    NginxManager &nginx() const;
    QCoro::Task<void> reconcileVersion(PhpVersion version, QList<Site> group);

    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    NginxManager *m_nginx = nullptr;
    std::function<QList<Site>()> m_siteList;
    QMap<PhpVersion, QDateTime> m_runtimeRetryAfter;
    QSet<PhpVersion> m_reconciling;
    QSet<QString> m_enabledSiteNames;
    bool m_autoTriggerEnabled = false;
    QMap<QString, QString> m_lastError;
};
