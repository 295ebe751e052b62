// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settingschange.h"

#include <algorithm>

namespace {

// The items of list that other lacks, in list's order: [8.1, 8.2] without [8.2] gives [8.1].
// Called with the arguments swapped, it yields additions one way and removals the other.
template<typename T>
QList<T> without(const QList<T> &list, const QList<T> &other)
{
    QList<T> result;
    for (const T &item : list) {
        if (!other.contains(item))
            result.append(item);
    }
    return result;
}

// Each item is checked against the list as it grows, so one repeated in items is appended once,
// and those already there keep their place.
template<typename T>
void addMissing(QList<T> &list, const QList<T> &items)
{
    for (const T &item : items) {
        if (!list.contains(item))
            list.append(item);
    }
}

void sortAsText(QList<PhpVersion> &versions)
{
    std::stable_sort(versions.begin(), versions.end(), PhpVersion::textOrderLess);
}

} // namespace

// Compares field by field. A plain field needs only its bit, as its new value is found in
// m_values; the two lists and the import map also record what was added and removed, because
// laying a whole list over later settings would wipe out edits made by others.
SettingsChange SettingsChange::between(const AppConfig &base, const AppConfig &edited)
{
    SettingsChange change;
    // The whole record is copied, but fields without their bit hold values that may be stale by
    // the time the change is applied: check touches() before reading one.
    change.m_values = edited;
    const auto mark = [&change](bool differs, Field field) {
        if (differs)
            change.m_fields |= field;
    };
    // Unqualified names here are the Field bits, not settings. A new setting needs a bit, a line
    // here, and a branch in both appliedTo and revertedIn, or edits to it are dropped.
    mark(base.webroot != edited.webroot, webroot);
    mark(base.tld != edited.tld, tld);
    mark(base.nginxPort != edited.nginxPort, nginxPort);
    mark(base.nginxSslPort != edited.nginxSslPort, nginxSslPort);
    mark(base.mailSmtpPort != edited.mailSmtpPort, mailSmtpPort);
    mark(base.defaultPhpVersion != edited.defaultPhpVersion, defaultPhpVersion);
    mark(base.nginxWorkers != edited.nginxWorkers, nginxWorkers);
    mark(base.autoStart != edited.autoStart, autoStart);
    mark(base.launchAtLogin != edited.launchAtLogin, launchAtLogin);
    mark(base.lastMigrationPaths != edited.lastMigrationPaths, lastMigrationPaths);
    if (base.phpVersions != edited.phpVersions) {
        change.m_fields |= phpVersions;
        change.m_addedVersions = without(edited.phpVersions, base.phpVersions);
        change.m_removedVersions = without(base.phpVersions, edited.phpVersions);
    }
    if (base.linkedSitePaths != edited.linkedSitePaths) {
        change.m_fields |= linkedSitePaths;
        change.m_addedLinks = without(edited.linkedSitePaths, base.linkedSitePaths);
        change.m_removedLinks = without(base.linkedSitePaths, edited.linkedSitePaths);
    }
    if (base.importedSites != edited.importedSites) {
        change.m_fields |= importedSites;
        for (auto it = edited.importedSites.cbegin(); it != edited.importedSites.cend(); ++it) {
            // value() gives a default-built entry for a missing key, so a new import equal to that
            // default would look unchanged; the contains() test catches it.
            if (base.importedSites.value(it.key()) != it.value()
                || !base.importedSites.contains(it.key()))
                change.m_changedImports.append(it.key());
        }
        for (auto it = base.importedSites.cbegin(); it != base.importedSites.cend(); ++it) {
            if (!edited.importedSites.contains(it.key()))
                change.m_removedImports.append(it.key());
        }
    }
    return change;
}

// m_values stays default-built here, which is harmless because phpVersions is the only bit set and
// its branch works from the added and removed lists alone.
SettingsChange SettingsChange::addingPhpVersion(PhpVersion version)
{
    SettingsChange change;
    change.m_fields = phpVersions;
    change.m_addedVersions = {version};
    change.m_sortVersions = true;
    return change;
}

// Works on its own copy of the settings and returns it; a change with no bits set gives current
// back as it was.
AppConfig SettingsChange::appliedTo(AppConfig current) const
{
    const AppConfig &v = m_values;
    if (touches(webroot))
        current.webroot = v.webroot;
    if (touches(tld))
        current.tld = v.tld;
    if (touches(nginxPort))
        current.nginxPort = v.nginxPort;
    if (touches(nginxSslPort))
        current.nginxSslPort = v.nginxSslPort;
    if (touches(mailSmtpPort))
        current.mailSmtpPort = v.mailSmtpPort;
    if (touches(defaultPhpVersion))
        current.defaultPhpVersion = v.defaultPhpVersion;
    if (touches(nginxWorkers))
        current.nginxWorkers = v.nginxWorkers;
    if (touches(autoStart))
        current.autoStart = v.autoStart;
    if (touches(launchAtLogin))
        current.launchAtLogin = v.launchAtLogin;
    if (touches(lastMigrationPaths))
        current.lastMigrationPaths = v.lastMigrationPaths;
    if (touches(phpVersions)) {
        // With base [8.1, 8.2] and edited [8.2, 8.3], a current list of [8.1, 8.2, 8.4] loses 8.1
        // and gains 8.3, ending as [8.2, 8.4, 8.3]: the 8.4 added by someone else survives.
        current.phpVersions = without(current.phpVersions, m_removedVersions);
        addMissing(current.phpVersions, m_addedVersions);
        if (m_sortVersions)
            sortAsText(current.phpVersions);
    }
    if (touches(linkedSitePaths)) {
        current.linkedSitePaths = without(current.linkedSitePaths, m_removedLinks);
        addMissing(current.linkedSitePaths, m_addedLinks);
    }
    if (touches(importedSites)) {
        for (const QString &key : m_removedImports)
            current.importedSites.remove(key);
        // Changed keys were taken from the edited map, so each is present in m_values; no key is
        // in both lists, since removed ones are those the edited map lacks.
        for (const QString &key : m_changedImports)
            current.importedSites.insert(key, v.importedSites.value(key));
    }
    return current;
}

// The counterpart of appliedTo. Plain fields take the value from before, whatever current holds by
// now; lists and imports are undone entry by entry, so that entries this change did not touch
// stay.
AppConfig SettingsChange::revertedIn(AppConfig current, const AppConfig &before) const
{
    if (touches(webroot))
        current.webroot = before.webroot;
    if (touches(tld))
        current.tld = before.tld;
    if (touches(nginxPort))
        current.nginxPort = before.nginxPort;
    if (touches(nginxSslPort))
        current.nginxSslPort = before.nginxSslPort;
    if (touches(mailSmtpPort))
        current.mailSmtpPort = before.mailSmtpPort;
    if (touches(defaultPhpVersion))
        current.defaultPhpVersion = before.defaultPhpVersion;
    if (touches(nginxWorkers))
        current.nginxWorkers = before.nginxWorkers;
    if (touches(autoStart))
        current.autoStart = before.autoStart;
    if (touches(launchAtLogin))
        current.launchAtLogin = before.launchAtLogin;
    if (touches(lastMigrationPaths))
        current.lastMigrationPaths = before.lastMigrationPaths;
    if (touches(phpVersions)) {
        // Only what this change added goes, only what it removed comes back.
        const QList<PhpVersion> added = without(m_addedVersions, before.phpVersions);
        // A version that is back in the list already is left out, so undoing does not list it
        // twice.
        const QList<PhpVersion> removed = without(m_removedVersions, current.phpVersions);
        current.phpVersions = without(current.phpVersions, added);
        for (const PhpVersion &version : removed) {
            // A version already missing from before was not taken out by this change, so it is not
            // brought back.
            if (before.phpVersions.contains(version))
                current.phpVersions.append(version);
        }
    }
    if (touches(linkedSitePaths)) {
        // A link that before already held was not new when this change was applied, so undoing
        // leaves it in place.
        const QStringList added = without(m_addedLinks, before.linkedSitePaths);
        current.linkedSitePaths = without(current.linkedSitePaths, added);
        for (const QString &path : m_removedLinks) {
            if (before.linkedSitePaths.contains(path) && !current.linkedSitePaths.contains(path))
                current.linkedSitePaths.append(path);
        }
    }
    if (touches(importedSites)) {
        // One rule covers all three cases: a changed or removed import gets its entry from before
        // again, and one this change introduced, having no entry there, is taken out.
        for (const QString &key : m_changedImports + m_removedImports) {
            if (before.importedSites.contains(key))
                current.importedSites.insert(key, before.importedSites.value(key));
            else
                current.importedSites.remove(key);
        }
    }
    return current;
}
