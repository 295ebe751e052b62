// SPDX-License-Identifier: GPL-3.0-or-later
// Adding imported folders to the settings: the one operation of the import that needs no window
// and that other features use to register folders of their own.
#include "sitecare/sitemigrationmanager.h"

#include "sitecare/migrationerror.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

void sortByLastPathComponent(QStringList &paths)
{
    const auto key = [](const QString &path) {
        // Searching from -2 skips a trailing slash: in "/a/Zeta/" the slash before "Zeta" is
        // found, and the leftover end slash is cut off below. Without any slash the index is -1
        // and the whole text is the name.
        const qsizetype slash = path.lastIndexOf(u'/', path.endsWith(u'/') ? -2 : -1);
        QString last = path.mid(slash + 1);
        if (last.endsWith(u'/'))
            last.chop(1);
        // Code points are compared instead of UTF-16 units, which would put characters beyond
        // U+FFFF before some lower ones.
        return last.normalized(QString::NormalizationForm_C).toUcs4();
    };
    // Stable, so paths with equal last components keep their given order.
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const QString &a, const QString &b) { return key(a) < key(b); });
}

// Gives lower-case host names to test against. A site "Shop" under the tld "test" yields
// "shop.test"; aliases are already full host names and get no tld.
QSet<QString> SiteMigrationManager::takenHostNames(const QList<Site> &sites, const QString &tld)
{
    QSet<QString> taken;
    for (const Site &site : sites) {
        taken.insert(site.name.toLower() + u'.' + tld);
        for (const QString &alias : site.aliases)
            taken.insert(alias.toLower());
    }
    return taken;
}

// Works on a copy and throws at the first candidate that fails, so the caller gets either every
// link or an unchanged configuration.
AppConfig SiteMigrationManager::configAddingLinks(const QList<MigrationCandidate> &candidates,
                                                  const AppConfig &settings,
                                                  const QList<Site> &sites)
{
    AppConfig result = settings;
    QSet<QString> taken = takenHostNames(sites, settings.tld);
    QSet<QString> sitePaths;
    for (const Site &site : sites)
        sitePaths.insert(SiteManager::resolvedPath(site.path));

    for (const MigrationCandidate &candidate : candidates) {
        const ImportedSiteSettings &record = candidate.settings;
        const QString path = SiteManager::resolvedPath(candidate.path);
        // Compared in lower case, as every other taken name is: a name that differs only in
        // case would otherwise slip past and answer for another site's domain.
        QStringList hostNames {record.name.toLower() + u'.' + settings.tld};
        for (const QString &alias : record.aliases)
            hostNames.append(alias.toLower());

        const std::optional<PhpVersion> version = PhpVersion::fromPin(record.phpVersion);
        // Repeats the scan's tests, since folders and sites may have changed since. The version
        // must also read back as the same text, so only the normal spelling is stored.
        const bool passes = !candidate.blockingReason && version
            && version->toString() == record.phpVersion && QFileInfo(path).isDir()
            && !result.linkedSitePaths.contains(path) && !sitePaths.contains(path)
            && std::all_of(hostNames.cbegin(), hostNames.cend(), [&](const QString &host) {
                   return NginxManager::isValidHostname(host) && !taken.contains(host);
               });
        if (!passes)
            throw MigrationError::invalid(
                record.name
                + QStringLiteral(" changed or conflicts with an existing site. Scan again before "
                                 "importing."));

        result.linkedSitePaths.append(path);
        result.importedSites.insert(path, record);
        // Claimed at once, so a later candidate of the same call cannot take the same host.
        for (const QString &host : std::as_const(hostNames))
            taken.insert(host);
    }
    return result;
}
