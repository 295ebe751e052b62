// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>

class PhpFpmManager;
class UserDefaults;

// Owns the per-site profiler switches. A PHP version's regular pool loads the
// profiler while at least one switched-on site uses that version; all sites of
// the version share the pool and its ini file.
class SpxManager final : public QObject
{
    Q_OBJECT

public:
    static inline const QString enabledSitesStorageKey
        = QStringLiteral("calvora.spx.enabledSiteNames");
    static inline const QString spxIniFileName = QStringLiteral("99-calvora-spx.ini");

    SpxManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent = nullptr);
    static SpxManager &shared();

    const QSet<QString> &enabledSiteNames() const { return m_enabledSiteNames; }

    // The registry's current sites; the registry installs it.
    void setSiteListProvider(std::function<QList<Site>()> provider);
    bool hasEnabledSite(PhpVersion version) const;

    // Forgets the switches of sites that are gone; a version that no remaining
    // switched-on site uses loses its ini file and its pool is restarted
    // without the profiler. Never throws.
    QCoro::Task<void> removeSites(QList<Site> sites);
    // Moves a switched-on site's profiler to its new PHP version. Never throws.
    QCoro::Task<void> handlePhpVersionChange(Site previous, Site updated);

Q_SIGNALS:
    void enabledSiteNamesChanged();

private:
    QString iniPath(PhpVersion version) const;
    void persistEnabledSiteNames();
    QCoro::Task<void> unloadFromVersion(PhpVersion version);

    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    std::function<QList<Site>()> m_siteList;
    QSet<QString> m_enabledSiteNames;
};
