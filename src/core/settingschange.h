// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"

#include <QList>
#include <QStringList>

// One caller's edit of the settings, kept as the fields it touched rather than as a whole record,
// so that edits made one after another (or while an earlier one was being applied) never undo
// each other: each is laid over the settings current when its turn comes, and undoing it puts
// back only its own fields. Lists are kept as what was added and removed.
class SettingsChange
{
public:
    enum Field : unsigned {
        webroot = 1u << 0,
        tld = 1u << 1,
        nginxPort = 1u << 2,
        nginxSslPort = 1u << 3,
        mailSmtpPort = 1u << 4,
        defaultPhpVersion = 1u << 5,
        phpVersions = 1u << 6,
        nginxWorkers = 1u << 7,
        autoStart = 1u << 8,
        launchAtLogin = 1u << 9,
        linkedSitePaths = 1u << 10,
        importedSites = 1u << 11,
        lastMigrationPaths = 1u << 12,
    };

    SettingsChange() = default;
    // What a caller changed in `edited`, a copy of `base` it worked on.
    static SettingsChange between(const AppConfig &base, const AppConfig &edited);
    // Adds a PHP version to the list, which is kept in plain text order.
    static SettingsChange addingPhpVersion(PhpVersion version);

    bool isEmpty() const { return m_fields == 0; }
    bool touches(Field field) const { return (m_fields & field) != 0; }

    // `current` with this change's fields laid over it.
    AppConfig appliedTo(AppConfig current) const;
    // `current` with this change's fields put back to what they were in `before` (the settings
    // this change was laid over); every other field keeps its current value.
    AppConfig revertedIn(AppConfig current, const AppConfig &before) const;

private:
    unsigned m_fields = 0;
    AppConfig m_values;
    QList<PhpVersion> m_addedVersions;
    QList<PhpVersion> m_removedVersions;
    bool m_sortVersions = false;
    QStringList m_addedLinks;
    QStringList m_removedLinks;
    QStringList m_changedImports; // added or changed keys
    QStringList m_removedImports;
};
