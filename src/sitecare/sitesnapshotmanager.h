// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/archive/ziparchive.h"
#include "core/site.h"
#include "core/workjournal.h"
#include "sitecare/sitesnapshot.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ConfigStore;
class NginxManager;
class PhpFpmManager;
class ProjectSessionManager;
class SiteManager;
class QTimer;

// Every snapshot of every site, their creation, deletion and restore, and the safety copies a
// restore leaves beside the project. Main-thread confined; the file work runs on worker threads
// on copies, and one busy flag lets a single creation, restore or recovery run at a time. Reports
// only through statusMessage and lastError.
class SiteSnapshotManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr double commandTimeoutSeconds = 1800;
    static constexpr qint64 commandOutputCap = 524288;
    static inline const QString markerFileName = QStringLiteral(".calvora-safety.json");
    static inline const QString safetyPrefix = QStringLiteral(".calvora-restore-safety-");
    static inline const QString extractionPrefix = QStringLiteral(".calvora-restore-");
    static inline const QString stagingPrefix = QStringLiteral(".staging-");
    // The kinds of work folder recorded in the work journal.
    static inline const QString stagingWork = QStringLiteral("snapshot-staging");
    static inline const QString extractionWork = QStringLiteral("snapshot-extraction");

    // Serves the site again after its folder was swapped; throws when the server block cannot
    // be written or nginx not reloaded. Tests give their own.
    using SiteRefresher = std::function<QCoro::Task<void>(Site)>;

    SiteSnapshotManager(ConfigStore &config, SiteManager &sites, ProjectSessionManager &sessions,
                        PhpFpmManager &phpFpm, NginxManager &nginx, QObject *parent = nullptr);
    ~SiteSnapshotManager() override;
    static SiteSnapshotManager &shared();

    const QList<SiteSnapshot> &snapshots() const { return m_snapshots; }
    const QList<SiteRestoreSafetyCopy> &safetyCopies() const { return m_safetyCopies; }
    bool isWorking() const { return m_isWorking; }
    QString statusMessage() const { return m_statusMessage; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    // The site the status message and the last error are about: another site's card shows
    // neither. A change is announced as a change of both.
    const QString &statusSiteName() const { return m_statusSiteName; }

    void setSiteRefresher(SiteRefresher refresher);
    QString snapshotRoot() const;

    // Returns at once; the outcome is published.
    void createSnapshot(const Site &site);
    void deleteSnapshot(const SiteSnapshot &snapshot);
    QList<SiteSnapshot> snapshotsForSite(const Site &site) const;
    void restoreSnapshot(const SiteSnapshot &snapshot, const Site &site);
    void recoverSafetyCopy(const SiteRestoreSafetyCopy &copy, const Site &site);
    void deleteSafetyCopy(const SiteRestoreSafetyCopy &copy, const Site &site);
    // Reads the site's safety copies from disk into safetyCopies.
    void showSafetyCopiesOf(const Site &site);
    QList<SiteRestoreSafetyCopy> safetyCopiesForSite(const Site &site) const;

    // The per-site folder name: "/" and "\" become "-", trimmed, "site" when nothing is left.
    static QString siteFolderName(const QString &siteName);
    // The sidecars two levels below the root whose archive exists, newest first; leftover
    // staging folders are not entered.
    static QList<SiteSnapshot> loadSnapshots(const QString &root);
    // The body of a creation; blocks, touches no state of the manager, throws. Its staging
    // folder is recorded in `journal` while it exists.
    static SiteSnapshot makeSnapshotArchive(const WorkJournal &journal, const QString &siteName,
                                            const QString &projectFolder,
                                            const QString &siteFolder,
                                            const ZipArchive::Progress &progress = {});
    // The bodies of a restore and a recovery; block and throw. A restore refuses an archive
    // that would unpack beyond the limits (by default: the free space, and 200 times its own
    // size beyond 1 GB). Its extraction folder is recorded in `journal` while it exists.
    static void performRestore(const WorkJournal &journal, const SiteSnapshot &snapshot,
                               const QString &projectFolder,
                               const ZipArchive::Limits &limits = {},
                               const ZipArchive::Progress &progress = {});
    static void performSafetyCopyRecovery(const SiteRestoreSafetyCopy &copy,
                                          const QString &projectFolder);
    static QList<SiteRestoreSafetyCopy> reloadSafetyCopies(const QString &projectFolder);
    static std::optional<SiteRestoreSafetyCopy> loadSafetyCopy(const QString &candidate,
                                                               const QString &projectFolder);
    // A path cleaned of "." and ".." without resolving links.
    static QString standardized(const QString &path);

Q_SIGNALS:
    void snapshotsChanged();
    void safetyCopiesChanged();
    void isWorkingChanged();
    void statusMessageChanged();
    void lastErrorChanged();

private:
    enum class Swap { restore, recovery };
    // The percentage of the running work after the status line, while `ticker` lives.
    struct WorkProgress
    {
        ZipArchive::Progress report;
        std::shared_ptr<QTimer> ticker;
    };
    WorkProgress showProgress();
    QCoro::Task<void> runCreation(Site site, QString siteFolder);
    QCoro::Task<void> runSwap(Swap kind, SiteSnapshot snapshot, SiteRestoreSafetyCopy copy,
                              Site site);
    QCoro::Task<void> refreshRestoredSite(Site site);
    void setWorking(bool working);
    void setStatusMessage(const QString &message);
    void setLastError(const std::optional<QString> &error);
    void setStatusSite(const QString &siteName);
    void setSnapshots(QList<SiteSnapshot> snapshots);
    void setSafetyCopies(QList<SiteRestoreSafetyCopy> copies);

    ConfigStore &m_config;
    SiteManager &m_sites;
    ProjectSessionManager &m_sessions;
    PhpFpmManager &m_phpFpm;
    NginxManager &m_nginx;
    WorkJournal m_journal;
    SiteRefresher m_refresher;

    QList<SiteSnapshot> m_snapshots;
    QList<SiteRestoreSafetyCopy> m_safetyCopies;
    bool m_isWorking = false;
    QString m_statusMessage;
    std::optional<QString> m_lastError;
    QString m_statusSiteName;
};
