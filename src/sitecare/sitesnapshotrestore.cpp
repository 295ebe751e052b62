// SPDX-License-Identifier: GPL-3.0-or-later
// Restoring a snapshot in place of the project folder, and the safety copies that keep the
// folder it replaced.
#include "sitecare/sitesnapshotmanager.h"

#include "projects/projectsessionmanager.h"
#include "sitecare/snapshotfiles.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

using SnapshotFiles::describe;
using SnapshotFiles::moveWithoutReplacing;

namespace {

// QFileInfo::exists follows links and answers false for a link whose target is gone. The second
// test counts such a link too, so that a dangling link at the project path is still moved aside
// and not taken for a free place.
bool exists(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// A ".git" file instead of a folder: a linked worktree whose metadata lives elsewhere.
bool isLinkedWorktree(const QString &folder)
{
    // isDir follows links, so a ".git" link that leads to a folder does not count as a linked
    // worktree, while a plain file or a dangling link does.
    const QString git = folder + QStringLiteral("/.git");
    return exists(git) && !QFileInfo(git).isDir();
}

// Puts the copy beside the project, where reloadSafetyCopies looks for it: "/srv/app" gives
// "/srv/.calvora-restore-safety-app-" plus a fresh id. The id keeps the copies of repeated
// restores apart.
QString newSafetyCopyPath(const QString &project)
{
    const QFileInfo info(project);
    return info.path() + u'/' + SiteSnapshotManager::safetyPrefix + info.fileName() + u'-'
        + SiteSnapshot::idText(QUuid::createUuid());
}

// Failures are ignored: a copy without marker is still found by its name.
void writeMarker(const QString &copy, const QString &originalPath)
{
    // Both values must stay strings: loadSafetyCopy discards a marker in which any value has
    // another type.
    const QJsonObject marker {
        {QStringLiteral("originalPath"), originalPath},
        {QStringLiteral("createdAt"),
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    // QSaveFile puts the file under its final name only on commit, so an interrupted write leaves
    // no half marker behind.
    QSaveFile file(copy + u'/' + SiteSnapshotManager::markerFileName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(marker).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

} // namespace

// Unpacks beside the project first and swaps afterwards, in two moves: project to safety copy,
// then unpacked folder to project. Every check and the whole extraction come before the first
// move, so a failure there leaves the project as it was.
void SiteSnapshotManager::performRestore(const WorkJournal &journal,
                                         const SiteSnapshot &snapshot,
                                         const QString &projectFolder,
                                         const ZipArchive::Limits &limits,
                                         const ZipArchive::Progress &progress)
{
    const QString project = standardized(projectFolder);
    const QFileInfo projectInfo(project);
    if (!exists(snapshot.archivePath))
        throw SiteSnapshotError::restoreFailed(QStringLiteral("The archive no longer exists."));
    // Paths are compared as text, so a snapshot of "/srv/app" is refused for "/srv/shop". The name
    // must match as well because it is used below to build the path of the unpacked folder; being
    // equal to a file name, it cannot contain a slash.
    if (snapshot.sourcePath != project || snapshot.rootFolderName != projectInfo.fileName())
        throw SiteSnapshotError::restoreFailed(
            QStringLiteral("Restore points can only replace their original project folder."));
    if (isLinkedWorktree(project))
        throw SiteSnapshotError::restoreFailed(
            QStringLiteral("Folder restore is disabled for linked Git worktrees. Reveal the "
                           "snapshot to recover selected files without replacing Git metadata."));

    const QString parent = projectInfo.path();
    // extractionPrefix is also the beginning of safetyPrefix, so a search for the shorter one
    // finds safety copies too. The reverse does not hold: loadSafetyCopy asks for the longer
    // prefix and passes over extraction folders.
    const QString extraction
        = parent + u'/' + extractionPrefix + SiteSnapshot::idText(QUuid::createUuid());
    const QString safetyCopy = newSafetyCopyPath(project);
    const QString extracted = extraction + u'/' + snapshot.rootFolderName;
    // Stays false through the checks, the extraction and the move of the project, so that a
    // failure in any of them does not start the move back in the handler.
    bool placing = false;
    // Recorded and held until the end, when it goes with whatever the swap left in it.
    std::optional<WorkJournal::Folder> work;
    try {
        if (!QDir().mkpath(parent))
            throw SnapshotFiles::FileError(
                QStringLiteral("The folder %1 could not be created.").arg(parent));
        try {
            work.emplace(journal, parent, extraction, extractionWork);
        } catch (const std::runtime_error &error) {
            throw SnapshotFiles::FileError(QString::fromUtf8(error.what()));
        }
        // The listing is checked whole before anything is unpacked, and every entry again as
        // it arrives: nothing may land outside the project's own folder, no link may lead out
        // of it, and the archive may not unpack to more than there is room for.
        ZipArchive::ExtractOptions options;
        options.topFolder = snapshot.rootFolderName;
        // macOS archivers store their metadata in this folder next to the real one, which would
        // put it outside the single top folder allowed above.
        options.skippedPrefixes = {QStringLiteral("__MACOSX/")};
        options.limits = limits;
        options.progress = progress;
        try {
            ZipArchive::extract(snapshot.archivePath, extraction, options);
            // What the disk holds now, link by link, before any of it is swapped in.
            if (exists(extracted))
                ZipArchive::checkLinksStayInside(extracted);
        } catch (const ZipArchive::ArchiveError &error) {
            throw SiteSnapshotError::restoreFailed(error.message());
        }
        // An archive can unpack without error and still not contain the expected folder, for
        // example when all it holds are skipped entries.
        if (!exists(extracted))
            throw SiteSnapshotError::invalidArchive();
        // The project was checked for this at the start; here it is the archive's content, while
        // the project is still in its place.
        if (isLinkedWorktree(extracted))
            throw SiteSnapshotError::restoreFailed(QStringLiteral(
                "This archive contains linked Git metadata. Recover selected files manually."));

        // With no project folder there is nothing to keep: the restore goes ahead and makes no
        // safety copy.
        if (exists(project)) {
            // The marker is written only after the move, into the copy, so a failed move leaves no
            // marker in the live project.
            moveWithoutReplacing(project, safetyCopy);
            writeMarker(safetyCopy, project);
        }
        // Set before the move, not after it, because it is a failure of this very move that has to
        // bring the old folder back.
        placing = true;
        moveWithoutReplacing(extracted, project);
    } catch (const std::exception &error) {
        // The old folder goes back only when the project path is free. If the failed move left
        // something there, both stay where they are and the safety copy can still be found by its
        // name.
        if (placing && exists(safetyCopy) && !exists(project)) {
            try {
                moveWithoutReplacing(safetyCopy, project);
                QFile::remove(project + u'/' + markerFileName);
            } catch (const std::exception &) {
            }
        }
        // A failed move back is swallowed above, so the bare throw passes on the first error, with
        // its own kind such as invalidArchive. Errors of other types become restoreFailed with
        // their description.
        if (dynamic_cast<const SiteSnapshotError *>(&error))
            throw;
        throw SiteSnapshotError::restoreFailed(describe(error));
    }
}

// Swaps a safety copy back in. The present project becomes a new safety copy on the way, so a
// recovery can itself be undone by another one.
void SiteSnapshotManager::performSafetyCopyRecovery(const SiteRestoreSafetyCopy &copy,
                                                    const QString &projectFolder)
{
    const QString project = standardized(projectFolder);
    if (!exists(copy.folderPath))
        throw SiteSnapshotError::restoreFailed(
            QStringLiteral("The selected safety copy no longer exists at ") + copy.folderPath
            + u'.');
    if (copy.originalPath != project)
        throw SiteSnapshotError::restoreFailed(
            QStringLiteral("A safety copy can only replace its original project."));
    if (isLinkedWorktree(project) || isLinkedWorktree(copy.folderPath))
        throw SiteSnapshotError::restoreFailed(
            QStringLiteral("Recover linked worktree files manually to preserve shared Git "
                           "metadata."));

    const QString newCopy = newSafetyCopyPath(project);
    try {
        if (exists(project)) {
            moveWithoutReplacing(project, newCopy);
            writeMarker(newCopy, project);
        }
        moveWithoutReplacing(copy.folderPath, project);
    } catch (const std::exception &error) {
        // No flag is needed here: newCopy has a fresh id, so if it exists, the first move has put
        // it there.
        if (exists(newCopy) && !exists(project)) {
            try {
                moveWithoutReplacing(newCopy, project);
                QFile::remove(project + u'/' + markerFileName);
            } catch (const std::exception &) {
            }
        }
        throw SiteSnapshotError::restoreFailed(describe(error));
    }
    // The marker came along inside the recovered folder. A folder in use as the project should not
    // carry it; a copy that never had one is no error, so the result is ignored.
    QFile::remove(project + u'/' + markerFileName);
}

// Decides whether a folder is a safety copy of this project. A readable marker settles it by path;
// without one the folder name has to. Returns nothing for a folder that belongs elsewhere.
std::optional<SiteRestoreSafetyCopy>
SiteSnapshotManager::loadSafetyCopy(const QString &candidate, const QString &projectFolder)
{
    const QString project = standardized(projectFolder);
    const QString name = QFileInfo(candidate).fileName();
    if (!name.startsWith(safetyPrefix))
        return std::nullopt;

    std::optional<QString> markerPath;
    std::optional<QDateTime> markerDate;
    QFile marker(candidate + u'/' + markerFileName);
    if (marker.open(QIODevice::ReadOnly)) {
        // A marker beyond 64 KiB is cut off, fails to parse and counts as absent, as does any
        // other broken one.
        const QJsonDocument document = QJsonDocument::fromJson(marker.read(64 * 1024));
        const QJsonObject object = document.object();
        const bool allStrings = document.isObject()
            && std::all_of(object.begin(), object.end(),
                           [](const auto &value) { return value.isString(); });
        if (allStrings) {
            // A missing key must leave markerPath unset. Its value would read as an empty string,
            // which differs from the project path and would reject the copy instead of falling
            // back to its name.
            if (object.contains(QLatin1String("originalPath")))
                markerPath = object.value(QLatin1String("originalPath")).toString();
            const QDateTime date = QDateTime::fromString(
                object.value(QLatin1String("createdAt")).toString(), Qt::ISODate);
            if (date.isValid())
                markerDate = date;
        }
    }

    if (markerPath) {
        if (*markerPath != project)
            return std::nullopt;
    } else {
        // The rest must be exactly one id; otherwise "app" would claim the copies of "app-old".
        const QString expected = safetyPrefix + QFileInfo(project).fileName() + u'-';
        // For "app", the name ".calvora-restore-safety-app-old-" plus id passes the prefix test
        // but leaves "old-" plus id, which is not an id.
        if (!name.startsWith(expected) || !SiteSnapshot::isIdText(name.mid(expected.size())))
            return std::nullopt;
    }

    QDateTime createdAt;
    if (markerDate) {
        createdAt = *markerDate;
    } else {
        const QFileInfo info(candidate);
        // Not every file system records a birth time, hence the fallback to the last change. If
        // that is invalid too, a moment in the far past sorts the copy to the end of the
        // newest-first list.
        createdAt = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        if (!createdAt.isValid())
            createdAt = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
    }
    return SiteRestoreSafetyCopy {candidate, project, candidate, createdAt};
}

QList<SiteRestoreSafetyCopy> SiteSnapshotManager::reloadSafetyCopies(const QString &projectFolder)
{
    const QString project = standardized(projectFolder);
    const QDir parent(QFileInfo(project).path());
    // The names begin with a dot, so the listing needs the Hidden flag. Its order does not matter,
    // as the result is sorted below.
    QList<SiteRestoreSafetyCopy> copies;
    // Only the entries that carry the prefix are looked at: the parent may hold thousands.
    for (const QString &name :
         parent.entryList({safetyPrefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot,
                          QDir::NoSort)) {
        if (std::optional<SiteRestoreSafetyCopy> copy = loadSafetyCopy(parent.filePath(name), project))
            copies.append(std::move(*copy));
    }
    // Marker times have whole seconds, so two copies can tie; a stable sort leaves those in the
    // order they were listed.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const SiteRestoreSafetyCopy &a, const SiteRestoreSafetyCopy &b) {
                         return a.createdAt > b.createdAt;
                     });
    return copies;
}

// Filters the list in memory and does not read the disk: a site whose copies have not been loaded
// gets an empty result until showSafetyCopiesOf runs.
QList<SiteRestoreSafetyCopy> SiteSnapshotManager::safetyCopiesForSite(const Site &site) const
{
    const QString project = standardized(site.path);
    QList<SiteRestoreSafetyCopy> result;
    for (const SiteRestoreSafetyCopy &copy : m_safetyCopies) {
        if (copy.originalPath == project)
            result.append(copy);
    }
    return result;
}

void SiteSnapshotManager::showSafetyCopiesOf(const Site &site)
{
    setSafetyCopies(reloadSafetyCopies(site.path));
}

void SiteSnapshotManager::restoreSnapshot(const SiteSnapshot &snapshot, const Site &site)
{
    // A call during other work is dropped before anything is set, so the running work keeps its
    // status, its error and its site.
    if (m_isWorking)
        return;
    setStatusSite(site.name);
    setWorking(true);
    setLastError(std::nullopt);
    setStatusMessage(QStringLiteral("Restoring ") + site.name + u'\u2026');
    // Stopped before the swap begins, since the folder the session belongs to is about to be moved
    // away.
    m_sessions.stop(site.id);
    // The task is not awaited: it runs up to its first wait and the caller gets control back.
    // runSwap takes its arguments by value because the caller's references may be gone by the time
    // it resumes.
    runSwap(Swap::restore, snapshot, {}, site);
}

void SiteSnapshotManager::recoverSafetyCopy(const SiteRestoreSafetyCopy &copy, const Site &site)
{
    if (m_isWorking)
        return;
    setStatusSite(site.name);
    setWorking(true);
    setLastError(std::nullopt);
    setStatusMessage(QStringLiteral("Recovering the pre-restore site\u2026"));
    m_sessions.stop(site.id);
    runSwap(Swap::recovery, {}, copy, site);
}

QCoro::Task<void> SiteSnapshotManager::runSwap(Swap kind, SiteSnapshot snapshot,
                                               SiteRestoreSafetyCopy copy, Site site)
{
    const QString project = standardized(site.path);
    const WorkProgress progress = showProgress();
    // The worker gets copies and calls only static methods, so it does not depend on the manager
    // staying alive. Exceptions come back as a value, which keeps their type and text for
    // describe.
    QFuture<std::exception_ptr> work = QtConcurrent::run([journal = m_journal, kind, snapshot,
                                                          copy, project,
                                                          report = progress.report]() {
        try {
            if (kind == Swap::restore)
                performRestore(journal, snapshot, project, {}, report);
            else
                performSafetyCopyRecovery(copy, project);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    const QPointer<SiteSnapshotManager> self(this);
    const std::exception_ptr failure = co_await std::move(work);
    // Stopped before the outcome is published, so that no late percentage is written over the
    // final status line.
    progress.ticker->stop();
    if (!self)
        co_return;

    const bool restore = kind == Swap::restore;
    const QString done = restore ? QStringLiteral("Snapshot restored")
                                 : QStringLiteral("Safety copy recovered");
    const QString failed = restore ? QStringLiteral("Restore failed")
                                   : QStringLiteral("Safety-copy recovery failed");
    // The busy flag is cleared last, after error and status are in place, so whoever reacts to it
    // finds the outcome already set.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            setLastError(describe(error));
        }
        setStatusMessage(failed);
        setWorking(false);
        co_return;
    }

    // The folders are swapped whatever the web server makes of it: say so, and list the copy
    // just made, so that the user does not restore a second time.
    std::optional<QString> reloadFailure;
    try {
        auto refresh = m_refresher(site);
        co_await std::move(refresh);
    } catch (const std::exception &error) {
        reloadFailure = describe(error);
    }
    // The refresh waited as well, so the manager may have been destroyed since the first check.
    if (!self)
        co_return;
    // Status and error are both set in this case: the status says "Snapshot restored", the error
    // adds that the site could not be reloaded.
    if (reloadFailure)
        setLastError(done + QStringLiteral(", but the site could not be reloaded: ")
                     + *reloadFailure);
    setSafetyCopies(reloadSafetyCopies(project));
    setStatusMessage(done);
    // The flag has been held through the web server refresh too, so a second swap cannot start
    // while the site is still being reloaded.
    setWorking(false);
}

QCoro::Task<void> SiteSnapshotManager::refreshRestoredSite(Site site)
{
    // The swapped-in folder may differ from what the site list last saw, so the list is refreshed
    // and the site looked up again by path. If no entry matches, the site passed in is used.
    m_sites.refreshSites();
    const QString project = standardized(site.path);
    Site current = site;
    for (const Site &live : m_sites.sites()) {
        if (standardized(live.path) == project) {
            current = live;
            break;
        }
    }
    const QPointer<SiteSnapshotManager> self(this);
    // The order matters: the PHP version's pool is up before the server block is written, and
    // nginx takes in the new block only with the reload. An exception in any step skips the rest
    // and reaches runSwap.
    auto pool = m_phpFpm.ensureRunning(current.phpVersion);
    co_await std::move(pool);
    if (!self)
        co_return;
    auto write = m_nginx.writeSiteConfig(current);
    co_await std::move(write);
    if (!self)
        co_return;
    auto reload = m_nginx.reload();
    co_await std::move(reload);
}

// Works on the calling thread and returns when the folder is gone. It is refused during other
// work, which may be moving that same folder.
void SiteSnapshotManager::deleteSafetyCopy(const SiteRestoreSafetyCopy &copy, const Site &site)
{
    if (m_isWorking)
        return;
    setStatusSite(site.name);
    const QFileInfo info(copy.folderPath);
    // isDir is also true for a link to a folder. The extra test sends links to QFile::remove,
    // which deletes the link and leaves its target alone.
    const bool removed = info.isDir() && !info.isSymLink()
        ? QDir(copy.folderPath).removeRecursively()
        : QFile::remove(copy.folderPath);
    if (!removed) {
        setLastError(QStringLiteral("Could not delete safety copy at ") + copy.folderPath
                     + QStringLiteral(": the folder could not be removed."));
        return;
    }
    setSafetyCopies(reloadSafetyCopies(site.path));
    setStatusMessage(QStringLiteral("Safety copy deleted"));
    setLastError(std::nullopt);
}
