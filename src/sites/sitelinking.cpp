// SPDX-License-Identifier: GPL-3.0-or-later
// Linking and unlinking folders outside the sites folder, parking and releasing sites.
#include "sites/sitemanager.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "sites/servingrecord.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// These titles head the failure reports, one per action. The success and warning messages use
// past-tense titles of their own, such as "Site Linked".
const QString linkTitle = QStringLiteral("Link Site");
const QString unlinkTitle = QStringLiteral("Unlink Site");
const QString parkTitle = QStringLiteral("Park Site");
const QString releaseTitle = QStringLiteral("Release Site");

QString localTld(const AppConfig &config)
{
    return config.tld;
}

// QFileInfo::exists() follows symbolic links and is false for one whose target is gone, so the
// link itself is tested too. A dangling link still takes the name.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A name that stays one entry inside the folder it is joined to.
bool isPlainEntryName(const QString &name)
{
    // A slash, "." or ".." would make the joined path point at another folder than an entry of the
    // intended one. Names such as "a..b" or ".hidden" pass.
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

// Only the current user's home is expanded: "~/Sites" becomes the home path plus "/Sites", since
// mid(1) keeps the slash. "~name/Sites" comes back unchanged.
QString expandTilde(const QString &path)
{
    if (path == u"~")
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Moves a folder; the message says why it failed.
std::optional<QString> moveFolder(const QString &from, const QString &to)
{
    // rename() moves the folder in one step and does not copy, so it fails when the two paths lie
    // on different file systems, and the source then stays where it was.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return std::nullopt;
    // errno is read first because the string calls below may overwrite it.
    const int error = errno;
    return QStringLiteral("“%1” could not be moved to “%2”: %3")
        .arg(QFileInfo(from).fileName(), to, qt_error_string(error));
}

} // namespace

// Checks the folder, stores its resolved path in the configuration and returns before the site is
// served. The outcome of the scan is reported later by announceLinked.
void SiteManager::linkSite(const QString &folder)
{
    const QString resolved = resolvedPath(folder);
    const QFileInfo info(resolved);
    if (!info.isDir()) {
        reportFailure(QStringLiteral("Choose an existing project directory."), linkTitle);
        return;
    }
    const QString name = info.fileName();
    if (name.startsWith(u'.')) {
        reportFailure(QStringLiteral("Hidden folders cannot be linked as sites."), linkTitle);
        return;
    }
    // Refuses the webroot itself and its direct children. With the webroot /srv/sites,
    // /srv/sites/shop is refused here, while /srv/sites/work/shop passes because its parent is
    // another folder.
    if (!m_webroot.isEmpty()
        && (resolved == m_webroot || resolvedPath(info.absolutePath()) == m_webroot)) {
        reportFailure(name + QStringLiteral(" is already included in the primary webroot."),
                      linkTitle);
        return;
    }
    if (linkedSiteURLs().contains(resolved)) {
        reportFailure(QStringLiteral("This project folder is already linked."), linkTitle);
        return;
    }
    const AppConfig previous = m_configStore.config();
    const QString tld = localTld(previous);
    // The folder name becomes the domain name, and domains ignore case, so "Shop" clashes with
    // "shop". A site with the same path is the folder itself and does not count as a clash.
    for (const Site &site : std::as_const(m_sites)) {
        if (site.name.compare(name, Qt::CaseInsensitive) == 0 && site.path != resolved) {
            reportFailure(QStringLiteral("Another site already uses the domain ") + name + u'.'
                              + tld + QStringLiteral(". Rename one folder before linking it."),
                          linkTitle);
            return;
        }
    }

    AppConfig config = previous;
    config.linkedSitePaths << resolved;
    // save() takes no argument and writes what the store holds, so the new configuration is set
    // first and the copy in previous is put back if saving fails. Otherwise the running
    // application would keep a link that is not on disk.
    m_configStore.setConfig(config);
    if (!m_configStore.save()) {
        m_configStore.setConfig(previous);
        reportFailure(m_configStore.lastSaveError().value_or(
                          QStringLiteral("The linked site could not be saved.")),
                      linkTitle);
        return;
    }
    setLastError(std::nullopt);
    runInBackground(announceLinked(resolved, name));
}

// The parameters are taken by value because the coroutine outlives the call in linkSite whose
// locals they come from.
QCoro::Task<void> SiteManager::announceLinked(QString folder, QString name)
{
    // The manager may be destroyed while the scan is awaited, so no member may be touched after
    // the await until this pointer has been checked.
    const QPointer<SiteManager> self(this);
    co_await scanAndServe();
    if (!self)
        co_return;
    const QString title = QStringLiteral("Site Linked");
    // The search goes by path, not name, so that another site of the same name is not mistaken for
    // the linked one.
    const auto found = std::find_if(m_sites.cbegin(), m_sites.cend(),
                                    [&](const Site &site) { return site.path == folder; });
    if (found == m_sites.cend()) {
        // Gone since, or another folder of its name came first.
        const auto holder = std::find_if(m_sites.cbegin(), m_sites.cend(), [&](const Site &site) {
            return site.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        QString message = name + QStringLiteral(" was linked, but no site was found in it.");
        if (holder != m_sites.cend())
            message = name + QStringLiteral(" was linked, but it is not served: ") + holder->path
                + QStringLiteral(" answers at ") + holder->domain(m_configStore.config()) + u'.';
        m_presenter.showWarning(title, message);
        co_return;
    }
    // Served, or only waiting for the stack to run.
    if (found->isServed() || ServingRecord::waitsForStack(*found)) {
        showSuccess(title,
                    found->domain(m_configStore.config())
                        + QStringLiteral(" was added. Your primary webroot was not changed."));
        co_return;
    }
    m_presenter.showWarning(title,
                            name + QStringLiteral(" was linked. ") + found->unservedMessage());
}

bool SiteManager::isLinkedSite(const Site &site) const
{
    return linkedSiteURLs().contains(resolvedPath(site.path));
}

// Returns false without a report when the site is not linked, and false with a report when the
// configuration could not be saved. The folder on disk is not touched either way.
bool SiteManager::unlinkSite(const Site &site)
{
    if (!isLinkedSite(site))
        return false;
    const QString resolved = resolvedPath(site.path);
    const AppConfig previous = m_configStore.config();
    AppConfig config = previous;
    // Stored paths are resolved before comparing, so entries that spell the same folder
    // differently are all removed together.
    config.linkedSitePaths.removeIf(
        [&](const QString &path) { return resolvedPath(path) == resolved; });
    m_configStore.setConfig(config);
    if (!m_configStore.save()) {
        m_configStore.setConfig(previous);
        reportFailure(m_configStore.lastSaveError().value_or(
                          QStringLiteral("The linked site could not be removed.")),
                      unlinkTitle);
        return false;
    }
    // Emitted only once the removal is saved, and before the site list is refreshed.
    Q_EMIT siteUnlinked(site);
    refreshSites();
    setLastError(std::nullopt);
    showSuccess(QStringLiteral("Site Unlinked"),
                QStringLiteral("The project folder was not moved or deleted."));
    return true;
}

void SiteManager::parkSite(const Site &site)
{
    // Parking moves the folder into the application's own folder, and releasing
    // would later put it into the sites folder: a linked project folder must
    // stay where its owner keeps it.
    if (isLinkedSite(site)) {
        reportFailure(QStringLiteral("Linked sites cannot be parked. Unlink the folder instead."),
                      parkTitle);
        return;
    }
    const QString parked = parkedDir();
    if (!QDir().mkpath(parked)) {
        reportFailure(QStringLiteral("The folder “") + parked
                          + QStringLiteral("” could not be created."),
                      parkTitle);
        return;
    }
    // A site name that could not be a single folder entry is replaced by the name of the site's
    // folder.
    const QString base = isPlainEntryName(site.name) ? site.name : QFileInfo(site.path).fileName();
    QString destination = parked + u'/' + base;
    // Looks for the first free name: if "shop" and "shop-1" are taken, the folder is parked as
    // "shop-2". Releasing it later keeps that name, and so changes its domain.
    for (int counter = 1; occupied(destination); ++counter)
        destination = parked + u'/' + base + u'-' + QString::number(counter);
    if (const std::optional<QString> error = moveFolder(site.path, destination)) {
        reportFailure(*error, parkTitle);
        return;
    }

    // Done only after the move succeeded, so a failed move leaves the site's configuration in
    // place. The reload comes after the removal so that nginx drops the site.
    m_nginx.removeSiteConfig(site);
    reloadNginxInBackground();

    loadParkedSites();
    setLastError(std::nullopt);
    runInBackground(announceParked(site));
}

QCoro::Task<void> SiteManager::announceParked(Site parked)
{
    const QPointer<SiteManager> self(this);
    co_await scanAndServe();
    if (!self)
        co_return;
    // Its address may have passed to a folder or an alias it shadowed until now.
    const AppConfig &config = m_configStore.config();
    // The configuration is read after the await, and nothing is awaited from here on, so the
    // reference is not held across a suspension.
    const QString domain = parked.domain(config);
    const auto answers = [](const Site &site) {
        return site.isServed() || ServingRecord::waitsForStack(site);
    };
    const QString title = QStringLiteral("Site Parked");
    // A site of the same name is looked for before an alias, and sites that do not answer are
    // passed over in both loops.
    for (const Site &site : std::as_const(m_sites)) {
        if (site.name.compare(parked.name, Qt::CaseInsensitive) == 0 && answers(site)) {
            m_presenter.showWarning(
                title, domain + QStringLiteral(" now answers with the folder ") + site.path + u'.');
            co_return;
        }
    }
    for (const Site &site : std::as_const(m_sites)) {
        const bool named
            = std::any_of(site.aliases.cbegin(), site.aliases.cend(), [&](const QString &alias) {
                  return alias.compare(domain, Qt::CaseInsensitive) == 0;
              });
        if (named && answers(site)) {
            m_presenter.showWarning(title,
                                    domain + QStringLiteral(" now answers with the site ")
                                        + site.name
                                        + QStringLiteral(", which names it as an alias."));
            co_return;
        }
    }
    showSuccess(title,
                parked.name
                    + QStringLiteral(" is no longer served. Release it from the parked "
                                     "sites to serve it again."));
}

void SiteManager::releaseParkedSite(const QString &name)
{
    const QString source = parkedDir() + u'/' + name;
    // The name is checked before the disk is asked, so "../shop" is refused without a look outside
    // the parked folder.
    if (!isPlainEntryName(name) || !occupied(source)) {
        reportFailure(QStringLiteral("The parked site folder no longer exists."), releaseTitle);
        return;
    }
    const QString destination = expandTilde(m_configStore.config().webroot) + u'/' + name;
    // Unlike parking, a taken name is refused rather than numbered, since a new folder name would
    // give the site another domain.
    if (occupied(destination)) {
        reportFailure(QStringLiteral("A site named ") + name
                          + QStringLiteral(" already exists in the webroot."),
                      releaseTitle);
        return;
    }
    if (const std::optional<QString> error = moveFolder(source, destination)) {
        reportFailure(*error, releaseTitle);
        return;
    }
    // Both lists are read again because the folder has left one and entered the other.
    loadParkedSites();
    refreshSites();
    setLastError(std::nullopt);
}
