// SPDX-License-Identifier: GPL-3.0-or-later
// Watching the sites folder and the linked folders for entries that come and go.
#include "sites/sitemanager.h"

#include "core/configstore.h"
#include "sites/calvorayamlconfig.h"
#include "sites/phpversionpin.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Entries created, deleted or renamed in the folder, and the folder itself
// deleted or moved. Changes deeper inside a project are not seen, on purpose:
// they do not change the site list.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR;

// In a site's folder (and the folders of its pin files): the project files that decide how it is
// served being written, replaced, created or removed.
constexpr uint32_t projectMask
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;

// Paths relative to a site's folder that decide how it is served, and the folders holding them.
const QSet<QString> &projectFiles()
{
    static const QSet<QString> files = [] {
        QSet<QString> set;
        for (const QString &name : PhpVersionPin::fileNames() + CalvoraYamlConfig::fileNames()) {
            set.insert(name);
            if (const qsizetype slash = name.indexOf(u'/'); slash > 0)
                set.insert(name.left(slash));
        }
        return set;
    }();
    return files;
}

QStringList projectFolders(const QString &site)
{
    QStringList folders {site};
    for (const QString &name : PhpVersionPin::fileNames()) {
        if (const qsizetype slash = name.indexOf(u'/');
            slash > 0 && !folders.contains(site + u'/' + name.left(slash)))
            folders << site + u'/' + name.left(slash);
    }
    return folders;
}

} // namespace

QStringList SiteManager::linkedSiteURLs() const
{
    QStringList paths;
    for (const QString &path : m_configStore.config().linkedSitePaths)
        paths << resolvedPath(path);
    return paths;
}

QStringList SiteManager::watchedPaths() const
{
    QStringList paths = m_watchers.keys();
    paths.sort();
    return paths;
}

void SiteManager::setWatching(bool watching)
{
    if (!watching) {
        stopWatching();
        return;
    }
    if (!m_isWatching) {
        m_isWatching = true;
        Q_EMIT isWatchingChanged();
    }
    updateWatchers();
}

void SiteManager::updateWatchers()
{
    QSet<QString> wanted;
    if (!m_webroot.isEmpty())
        wanted.insert(m_webroot);
    for (const QString &path : linkedSiteURLs())
        wanted.insert(path);

    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        inotify_rm_watch(m_inotifyFd, it.value());
        m_watchPaths.remove(it.value());
        it = m_watchers.erase(it);
    }

    const QStringList linked = linkedSiteURLs();
    for (const QString &path : std::as_const(wanted)) {
        if (m_watchers.contains(path))
            continue;
        if (!openWatchDescriptor())
            return;
        // A linked folder is its site's own folder too, whose project files are edited in place:
        // one watch serves both, as the kernel gives one per folder.
        const uint32_t mask = linked.contains(path) ? watchMask | IN_CLOSE_WRITE : watchMask;
        // A folder that is missing now is tried again at the next update.
        const int wd = inotify_add_watch(m_inotifyFd, path.toLocal8Bit().constData(), mask);
        if (wd < 0)
            continue;
        // Two paths can lead to one folder; the kernel then gives the same watch.
        if (const auto other = m_watchPaths.constFind(wd); other != m_watchPaths.cend())
            m_watchers.remove(*other);
        m_watchers.insert(path, wd);
        m_watchPaths.insert(wd, path);
    }
    updateProjectWatchers();
}

bool SiteManager::openWatchDescriptor()
{
    if (m_inotifyFd >= 0)
        return true;
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_inotifyFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SiteManager::readWatcherEvents);
    return true;
}

void SiteManager::updateProjectWatchers()
{
    // A corrected pin or calvora.yml changes whether and how the site is served: it is seen as a
    // new folder is, not only at the next scan the user asks for.
    QHash<QString, QString> wanted; // folder -> its site's folder
    for (const Site &site : std::as_const(m_sites)) {
        for (const QString &folder : projectFolders(site.path))
            wanted.insert(folder, site.path);
    }
    for (auto it = m_projectWatchers.begin(); it != m_projectWatchers.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        // A watch the sites folder's own watch shares stays.
        if (!m_watchPaths.contains(it.value()))
            inotify_rm_watch(m_inotifyFd, it.value());
        m_projectWatchPaths.remove(it.value());
        it = m_projectWatchers.erase(it);
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (m_projectWatchers.contains(it.key()) || m_watchers.contains(it.key()))
            continue;
        if (!openWatchDescriptor())
            return;
        // Missing (a pin folder not made yet): its creation in the site's folder brings a scan,
        // which watches it then.
        const int wd
            = inotify_add_watch(m_inotifyFd, it.key().toLocal8Bit().constData(), projectMask);
        if (wd < 0 || m_watchPaths.contains(wd))
            continue;
        if (const auto other = m_projectWatchPaths.constFind(wd);
            other != m_projectWatchPaths.cend())
            m_projectWatchers.remove(other->folder);
        m_projectWatchers.insert(it.key(), wd);
        m_projectWatchPaths.insert(wd, {it.key(), it.value()});
    }
}

void SiteManager::stopWatching()
{
    if (m_isWatching) {
        m_isWatching = false;
        Q_EMIT isWatchingChanged();
    }
    m_notifier.reset();
    if (m_inotifyFd >= 0) {
        ::close(m_inotifyFd);
        m_inotifyFd = -1;
    }
    m_watchers.clear();
    m_watchPaths.clear();
    m_projectWatchers.clear();
    m_projectWatchPaths.clear();
}

void SiteManager::readWatcherEvents()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_inotifyFd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                // The folder went away (or was unwatched): a later update watches
                // whatever is at the path then.
                const auto path = m_watchPaths.constFind(event->wd);
                if (path != m_watchPaths.cend()) {
                    m_watchers.remove(*path);
                    m_watchPaths.remove(event->wd);
                }
                const auto project = m_projectWatchPaths.constFind(event->wd);
                if (project != m_projectWatchPaths.cend()) {
                    m_projectWatchers.remove(project->folder);
                    m_projectWatchPaths.remove(event->wd);
                }
                continue;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                handleWatcherEvent();
                continue;
            }
            if (m_watchPaths.contains(event->wd)) {
                // A file written in a linked folder counts only when it is a project file, and
                // a new one's first write is the change its creation was counted for.
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (event->mask & IN_CREATE)
                    m_createdEntries.insert({event->wd, name});
                if (!(event->mask & IN_CLOSE_WRITE)
                    || (projectFiles().contains(name)
                        && !m_createdEntries.contains({event->wd, name})))
                    handleWatcherEvent();
            } else if (const auto project = m_projectWatchPaths.constFind(event->wd);
                       project != m_projectWatchPaths.cend() && event->len > 0) {
                // Only the project files count: the rest of a project changes all the time.
                const QString name = QFile::decodeName(event->name);
                const QString relative = project->folder == project->site
                    ? name
                    : project->folder.mid(project->site.size() + 1) + u'/' + name;
                if (projectFiles().contains(relative))
                    handleWatcherEvent();
            }
        }
        if (m_inotifyFd < 0)
            return;
    }
}

void SiteManager::handleWatcherEvent()
{
    setHasUnseenChanges(true);
    setPendingChangeCount(m_pendingChangeCount + 1);
    m_debounce.start();
}
