// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/sitesnapshotmanager.h"

#include "core/archive/ziparchive.h"
#include "core/configstore.h"
#include "projects/projectsessionmanager.h"
#include "sitecare/snapshotfiles.h"
#include "sitecare/sqliterestorepoint.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace {

void sortNewestFirst(QList<SiteSnapshot> &snapshots)
{
    // Snapshots with equal times keep their order.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const SiteSnapshot &a, const SiteSnapshot &b) {
                         return a.createdAt > b.createdAt;
                     });
}

// Rethrowing is the way to reach the exception inside the pointer, which must not be null.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return SnapshotFiles::describe(e);
    }
    return {};
}

// A whole-file write through a temporary file; the error text of the failure, if any.
std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes)
{
    // The target changes only at commit; an early return drops the temporary file and leaves an
    // older target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace

// The list is read here on the calling thread, so it is filled as soon as the object exists. The
// cleanup task holds its own copy of the journal and does not depend on this object's lifetime.
SiteSnapshotManager::SiteSnapshotManager(ConfigStore &config, SiteManager &sites,
                                         ProjectSessionManager &sessions, PhpFpmManager &phpFpm,
                                         NginxManager &nginx, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_sites(sites)
    , m_sessions(sessions)
    , m_phpFpm(phpFpm)
    , m_nginx(nginx)
    , m_journal(config.appSupportDir() + QStringLiteral("/work-journal"))
{
    // The default refresher, until setSiteRefresher puts another in its place.
    m_refresher = [this](Site site) { return refreshRestoredSite(std::move(site)); };
    m_snapshots = loadSnapshots(snapshotRoot());
    // What a creation or restore killed midway left goes, off the main thread: a staging
    // folder holds a copy of a project's database and its archive.
    QThreadPool::globalInstance()->start(
        [journal = m_journal]() { SnapshotFiles::removeLeftovers(journal); });
}

SiteSnapshotManager::~SiteSnapshotManager() = default;

SiteSnapshotManager &SiteSnapshotManager::shared()
{
    static SiteSnapshotManager instance(ConfigStore::shared(), SiteManager::shared(),
                                        ProjectSessionManager::shared(), PhpFpmManager::shared(),
                                        NginxManager::shared());
    return instance;
}

void SiteSnapshotManager::setSiteRefresher(SiteRefresher refresher)
{
    m_refresher = std::move(refresher);
}

QString SiteSnapshotManager::snapshotRoot() const
{
    return m_config.appSupportDir() + QStringLiteral("/snapshots");
}

void SiteSnapshotManager::setWorking(bool working)
{
    // An unchanged value emits nothing. The flag also is the lock that createSnapshot and
    // deleteSnapshot test before they start.
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void SiteSnapshotManager::setStatusMessage(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

// Call it after the status message is set, because that text becomes the base of each progress
// line. The caller must stop the ticker before it shows a final message, or a late tick could
// overwrite it.
SiteSnapshotManager::WorkProgress SiteSnapshotManager::showProgress()
{
    // The worker only stores the percentage; a timer of this thread shows it.
    auto percent = std::make_shared<std::atomic<int>>(-1);
    // The counter starts at -1, which shows no percentage until the first report. 512 of 2048
    // bytes gives 25, and a total of 0 counts as 100.
    WorkProgress progress;
    progress.report = [percent](qint64 done, qint64 total) {
        percent->store(total > 0 ? int(done * 100 / total) : 100);
    };
    progress.ticker = std::make_shared<QTimer>();
    // Kept once, so each tick appends to the original line and not to one that already ends in a
    // percentage.
    const QString line = m_statusMessage;
    connect(progress.ticker.get(), &QTimer::timeout, this, [this, percent, line]() {
        if (const int value = percent->load(); value >= 0)
            setStatusMessage(line + QStringLiteral(" %1%").arg(value));
    });
    progress.ticker->start(250);
    return progress;
}

void SiteSnapshotManager::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

// Both signals are sent although neither text changed, so that listeners read message and error
// again for the new site.
void SiteSnapshotManager::setStatusSite(const QString &siteName)
{
    if (m_statusSiteName == siteName)
        return;
    m_statusSiteName = siteName;
    Q_EMIT statusMessageChanged();
    Q_EMIT lastErrorChanged();
}

void SiteSnapshotManager::setSnapshots(QList<SiteSnapshot> snapshots)
{
    m_snapshots = std::move(snapshots);
    Q_EMIT snapshotsChanged();
}

void SiteSnapshotManager::setSafetyCopies(QList<SiteRestoreSafetyCopy> copies)
{
    m_safetyCopies = std::move(copies);
    Q_EMIT safetyCopiesChanged();
}

QString SiteSnapshotManager::standardized(const QString &path)
{
    // Works on the text alone: /srv/shop/../blog/ becomes /srv/blog, and symbolic links stay
    // unresolved. makeSnapshotArchive stores sourcePath in this form, which is what lets
    // snapshotsForSite compare plain strings.
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Makes the name a single path component: a/b becomes a-b, and a blank name becomes site. Two
// sites can end up with the same folder; the ids in the file names keep their snapshots apart.
QString SiteSnapshotManager::siteFolderName(const QString &siteName)
{
    QString name = siteName;
    name.replace(u'/', u'-').replace(u'\\', u'-');
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("site") : name;
}

// Unreadable files and invalid records are skipped without an error, and a missing root gives an
// empty list.
QList<SiteSnapshot> SiteSnapshotManager::loadSnapshots(const QString &root)
{
    // Two levels: the per-site folders and their sidecars. A staging folder left by a creation
    // that never ended holds a whole project copy and is not entered.
    QList<SiteSnapshot> snapshots;
    const QDir rootDir(root);
    // Hidden folders are included because a site name, and so its folder, may begin with a dot.
    for (const QString &site : rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QDir siteDir(rootDir.filePath(site));
        for (const QString &name :
             siteDir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden)) {
            QFile file(siteDir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            if (!document.isObject())
                continue;
            std::optional<SiteSnapshot> snapshot = SiteSnapshot::fromJson(document.object());
            // A sidecar without its archive is what an interruption between the two final moves in
            // makeSnapshotArchive leaves, so it is not listed.
            if (snapshot && QFileInfo::exists(snapshot->archivePath))
                snapshots.append(std::move(*snapshot));
        }
    }
    sortNewestFirst(snapshots);
    return snapshots;
}

// Matches by folder and not by name, so a renamed site keeps its snapshots while one moved to
// another path does not show them.
QList<SiteSnapshot> SiteSnapshotManager::snapshotsForSite(const Site &site) const
{
    const QString path = standardized(site.path);
    QList<SiteSnapshot> result;
    for (const SiteSnapshot &snapshot : m_snapshots) {
        if (snapshot.sourcePath == path)
            result.append(snapshot);
    }
    sortNewestFirst(result);
    return result;
}

// Checks and sets the state on the calling thread, then leaves the work to runCreation. A call
// during other work is ignored without a message.
void SiteSnapshotManager::createSnapshot(const Site &site)
{
    if (m_isWorking)
        return;
    setStatusSite(site.name);
    // A dangling link passes this test, but makeSnapshotArchive then finds no folder behind it and
    // reports the missing source.
    if (!QFileInfo::exists(site.path) && !QFileInfo(site.path).isSymLink()) {
        setLastError(SiteSnapshotError::sourceMissing().message());
        return;
    }
    // Set before the work starts, so a second request is turned away from here on.
    setWorking(true);
    setLastError(std::nullopt);
    // Must come before runCreation, where showProgress takes this text as its base line.
    setStatusMessage(QStringLiteral("Creating snapshot for ") + site.name + u'\u2026');
    runCreation(site, snapshotRoot() + u'/' + siteFolderName(site.name));
}

// Runs makeSnapshotArchive on a pool thread and publishes the result after the await. The worker
// gets copies only and never touches this object.
QCoro::Task<void> SiteSnapshotManager::runCreation(Site site, QString siteFolder)
{
    const QString name = site.name;
    const QString project = standardized(site.path);
    const WorkProgress progress = showProgress();
    // Failures travel back as a value beside the snapshot, so the await yields a pair and the code
    // after it runs in both cases.
    QFuture<std::pair<std::optional<SiteSnapshot>, std::exception_ptr>> work
        = QtConcurrent::run([journal = m_journal, name, project, siteFolder,
                             report = progress.report]() {
              try {
                  return std::make_pair(std::optional<SiteSnapshot>(makeSnapshotArchive(
                                            journal, name, project, siteFolder, report)),
                                        std::exception_ptr());
              } catch (...) {
                  return std::make_pair(std::optional<SiteSnapshot>(), std::current_exception());
              }
          });
    // Taken before the await, since the manager may be destroyed while the worker runs. The files
    // are still completed then, and the next loadSnapshots finds them.
    const QPointer<SiteSnapshotManager> self(this);
    auto [snapshot, error] = co_await std::move(work);
    // The coroutine holds the ticker itself, so it can be stopped before it is known whether the
    // manager still exists.
    progress.ticker->stop();
    if (!self)
        co_return;
    if (snapshot) {
        QList<SiteSnapshot> list = m_snapshots;
        list.append(*snapshot);
        sortNewestFirst(list);
        setSnapshots(std::move(list));
        setStatusMessage(QStringLiteral("Snapshot created"));
    } else {
        setLastError(describe(error));
        setStatusMessage(QStringLiteral("Snapshot failed"));
    }
    // Comes last and on both paths: new work is accepted only once list and messages are up to
    // date, and a failure does not leave the manager busy.
    setWorking(false);
}

// Builds archive and sidecar in a staging folder, then moves both into the site's folder. It reads
// no member state, which is why it can run on a worker thread; each failure is thrown.
SiteSnapshot SiteSnapshotManager::makeSnapshotArchive(const WorkJournal &journal,
                                                      const QString &siteName,
                                                      const QString &projectFolder,
                                                      const QString &siteFolder,
                                                      const ZipArchive::Progress &progress)
{
    const QString project = standardized(projectFolder);
    if (!QFileInfo::exists(project))
        throw SiteSnapshotError::sourceMissing();
    // Links are resolved on both sides, so a backup folder that reaches the project through a link
    // is caught. Inside the project, the archive would be packing its own staging folder.
    const QString resolvedProject = SiteManager::resolvedPath(project);
    // The added slash limits the match to real subfolders: /srv/shop-backups is not inside
    // /srv/shop.
    if (SiteManager::resolvedPath(siteFolder).startsWith(resolvedProject + u'/'))
        throw SiteSnapshotError::archiveFailed(
            QStringLiteral("The backup directory must be outside the project."));
    if (!QDir().mkpath(siteFolder))
        throw SnapshotFiles::FileError(
            QStringLiteral("The folder %1 could not be created.").arg(siteFolder));

    SiteSnapshot snapshot;
    snapshot.id = QUuid::createUuid();
    snapshot.createdAt = QDateTime::currentDateTimeUtc();
    snapshot.siteName = siteName;
    snapshot.sourcePath = project;
    // Taken from the unresolved path, so a linked project is stored under the link's name.
    snapshot.rootFolderName = QFileInfo(project).fileName();
    const QString idText = SiteSnapshot::idText(snapshot.id);
    snapshot.archivePath = siteFolder + u'/' + idText + QStringLiteral(".zip");
    const QString sidecar = siteFolder + u'/' + idText + QStringLiteral(".json");

    // Everything is written inside the staging folder, which the journal records while it
    // exists, and only a complete pair leaves it: whatever fails or is killed leaves nothing
    // but the per-site folder, or a staging folder that the next start removes.
    std::optional<WorkJournal::Folder> staging;
    try {
        // Walked to from the folder that holds every site's: the site's own is not followed
        // when it is a link by the time a sweep comes.
        staging.emplace(journal, QFileInfo(siteFolder).path(),
                        siteFolder + u'/' + stagingPrefix + idText, stagingWork);
    } catch (const std::runtime_error &error) {
        throw SnapshotFiles::FileError(QString::fromUtf8(error.what()));
    }
    const QString stagedArchive = staging->path() + u'/' + idText + QStringLiteral(".zip");
    const QString stagedSidecar = staging->path() + u'/' + idText + QStringLiteral(".json");

    // The project is stored as it is on disk, but for its SQLite database: a consistent copy
    // made in the staging folder takes the live file's place, and its journal files are left
    // out.
    ZipArchive::WriteOptions options;
    options.fileMode = 0600;
    options.progress = progress;
    const std::optional<QString> database = SQLiteRestorePoint::resolveDatabase(project);
    if (database) {
        // For a project at /srv/shop and a database at /srv/shop/database/app.sqlite this cuts 10
        // characters and leaves database/app.sqlite. It relies on the database path being resolved
        // and below the resolved project.
        snapshot.sqliteRelativePath = database->mid(resolvedProject.size() + 1);
        // The name inside the archive begins with the root folder, as in shop/database/app.sqlite.
        const QString stored = snapshot.rootFolderName + u'/' + *snapshot.sqliteRelativePath;
        const QString copy = staging->path() + QStringLiteral("/database.sqlite");
        // The live file may change while it is read, and its -wal file may hold commits not yet in
        // it. The backup needs neither, so the journal names are omitted below.
        SQLiteRestorePoint::backupDatabase(*database, copy);
        options.replaced.insert(stored, copy);
        for (const QString &suffix :
             {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
            options.omitted.insert(stored + suffix);
    }

    try {
        // Parent folder and root name are passed apart, so the archive's entries sit under that
        // one folder.
        ZipArchive::writeFolder(QFileInfo(project).path(), snapshot.rootFolderName,
                                stagedArchive, options);
    } catch (const ZipArchive::ArchiveError &error) {
        throw SiteSnapshotError::archiveFailed(error.message());
    }
    // Read before the sidecar is written, because the record contains it. The record also already
    // names the final archive path, not the staged one.
    snapshot.sizeBytes = QFileInfo(stagedArchive).size();
    if (const std::optional<QString> failure = writeAtomically(
            stagedSidecar, QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact)))
        throw SnapshotFiles::FileError(*failure);
    // The sidecar first: one without its archive is never listed, while an archive without
    // its sidecar would lie there unlisted and unproven.
    SnapshotFiles::moveWithoutReplacing(stagedSidecar, sidecar);
    try {
        SnapshotFiles::moveWithoutReplacing(stagedArchive, snapshot.archivePath);
    } catch (...) {
        // Takes the sidecar back, so a failed move leaves no half of the pair behind.
        QFile::remove(sidecar);
        throw;
    }
    return snapshot;
}

// Removes the archive first, then the sidecar and the list entry. If the archive cannot be
// removed, sidecar and entry stay, so the snapshot is still listed and can be deleted later.
void SiteSnapshotManager::deleteSnapshot(const SiteSnapshot &snapshot)
{
    if (m_isWorking)
        return;
    setStatusSite(snapshot.siteName);
    QFile archive(snapshot.archivePath);
    // An archive that is already gone is what the deletion wanted.
    if (!archive.remove() && QFileInfo(snapshot.archivePath).exists()) {
        setLastError(archive.errorString());
        return;
    }
    const QFileInfo info(snapshot.archivePath);
    // The sidecar shares the archive's base name. The result is not checked, since loadSnapshots
    // passes over a sidecar whose archive is gone.
    QFile::remove(info.path() + u'/' + info.completeBaseName() + QStringLiteral(".json"));
    QList<SiteSnapshot> list = m_snapshots;
    list.removeIf([&](const SiteSnapshot &s) { return s.id == snapshot.id; });
    setSnapshots(std::move(list));
}
