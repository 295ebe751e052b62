// SPDX-License-Identifier: GPL-3.0-or-later
// Watching the sites folder and the linked folders for entries that come and go.
#include "sites/sitemanager.h"

#include "core/configstore.h"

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

    for (const QString &path : std::as_const(wanted)) {
        if (m_watchers.contains(path))
            continue;
        if (m_inotifyFd < 0) {
            m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_inotifyFd < 0)
                return;
            m_notifier = std::make_unique<QSocketNotifier>(m_inotifyFd, QSocketNotifier::Read);
            connect(m_notifier.get(), &QSocketNotifier::activated, this,
                    &SiteManager::readWatcherEvents);
        }
        // A folder that is missing now is tried again at the next update.
        const int wd = inotify_add_watch(m_inotifyFd, path.toLocal8Bit().constData(), watchMask);
        if (wd < 0)
            continue;
        // Two paths can lead to one folder; the kernel then gives the same watch.
        if (const auto other = m_watchPaths.constFind(wd); other != m_watchPaths.cend())
            m_watchers.remove(*other);
        m_watchers.insert(path, wd);
        m_watchPaths.insert(wd, path);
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
                continue;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                handleWatcherEvent();
                continue;
            }
            if (m_watchPaths.contains(event->wd))
                handleWatcherEvent();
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
