// SPDX-License-Identifier: GPL-3.0-or-later
// What a published scan makes of the names sites share: a folder or an alias another site's name
// keeps unserved, and a site that comes back under another name with its folder.
#include "sites/sitemanager.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"

#include <QSet>

void SiteManager::keepHttpsAcrossRenames(QList<Site> &sites,
                                         const QHash<QString, FolderId> &folderIds,
                                         const QList<Site> &previous) const
{
    // The secured state lives in the block named after the site, which goes with the old name; a
    // folder renamed is the same folder to the file system, and keeps it.
    QSet<QString> paths;
    for (const Site &site : std::as_const(sites))
        paths.insert(site.path);
    QHash<FolderId, const Site *> securedGone;
    for (const Site &old : previous) {
        const auto id = m_folderIds.constFind(old.path);
        if (old.isSecured && !paths.contains(old.path) && id != m_folderIds.cend())
            securedGone.insert(*id, &old);
    }
    if (securedGone.isEmpty())
        return;
    for (Site &site : sites) {
        const auto id = folderIds.constFind(site.path);
        const Site *old = id == folderIds.cend() ? nullptr : securedGone.value(*id);
        if (site.isSecured || !old)
            continue;
        site.isSecured = true;
        logDebug(QStringLiteral("Site ") + old->name + QStringLiteral(" is now ") + site.name
                 + QStringLiteral(" (its folder was renamed) and stays on HTTPS"));
    }
}

void SiteManager::noteShadows(const QList<std::pair<QString, QString>> &shadowedFolders,
                              const QList<Site> &previous)
{
    const QString tld = m_configStore.config().tld;
    QHash<QString, const Site *> byLowerName;
    for (const Site &site : std::as_const(m_sites))
        byLowerName.insert(site.name.toLower(), &site);
    QSet<QString> listedBefore;
    for (const Site &old : previous)
        listedBefore.insert(old.path);

    QHash<QString, QStringList> notes;
    for (const auto &[folder, owner] : shadowedFolders) {
        const Site *holder = byLowerName.value(owner.toLower());
        if (!holder)
            continue;
        const QString domain = holder->domain(m_configStore.config());
        notes[holder->name].append(QStringLiteral("The folder ") + folder
                                   + QStringLiteral(" has the same name and is not served while "
                                                    "this site answers at ")
                                   + domain + u'.');
        // It was listed until now: without a word, it would only vanish from the list.
        if (listedBefore.contains(folder)) {
            m_presenter.showWarning(QStringLiteral("Site Not Served"),
                                    folder + QStringLiteral(" is no longer served: ") + holder->path
                                        + QStringLiteral(" now answers at ") + domain + u'.');
        }
    }
    // An alias that names another site's domain is left out of its block (NginxManager::hostNames).
    const QString suffix = u'.' + tld;
    for (const Site &site : std::as_const(m_sites)) {
        for (const QString &alias : site.aliases) {
            const QString lower = alias.toLower();
            if (!lower.endsWith(suffix) || lower.size() == suffix.size())
                continue;
            const Site *owner = byLowerName.value(lower.chopped(suffix.size()));
            if (!owner || owner == &site)
                continue;
            notes[site.name].append(
                QStringLiteral("Its alias ") + alias
                + QStringLiteral(" is not served: it is the domain of the site ") + owner->name
                + u'.');
            notes[owner->name].append(QStringLiteral("The site ") + site.name
                                      + QStringLiteral(" names this site's domain as an alias: it "
                                                       "answers there once this site is gone."));
        }
    }
    if (notes == m_shadowNotes)
        return;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        for (const QString &note : it.value()) {
            if (!m_shadowNotes.value(it.key()).contains(note))
                logDebug(QStringLiteral("Site ") + it.key() + QStringLiteral(": ") + note);
        }
    }
    m_shadowNotes = std::move(notes);
    Q_EMIT shadowNotesChanged();
}
