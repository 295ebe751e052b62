// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BinaryManager;
class CertificateAuthorityManager;
class ConfigStore;
class ErrorPresenter;
class NginxManager;
class PhpFpmManager;
class QSocketNotifier;
class UserDefaults;

// The registry of served sites: every visible sub-folder of the sites folder
// and every linked folder becomes one Site. A scan builds the list off the
// main thread, publishes it here, and brings the web stack in line in the
// background (server blocks of removed sites deleted, of changed sites
// written, pools started, one nginx reload). A site that gets no block (its
// name is no host name, a project file may not be read) or whose block nginx
// refused is listed all the same; its record says why it is not served.
//
// The features that keep state per site (debugger switches, project sessions) follow it through
// its signals; the registry itself knows none of them.
//
// Main-thread confined. Operations that touch nginx or PHP-FPM are coroutines;
// they report failures through reportFailure() and never throw.
class SiteManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Site> sites READ sites NOTIFY sitesChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasUnseenChanges READ hasUnseenChanges WRITE setHasUnseenChanges NOTIFY
                   hasUnseenChangesChanged)
    Q_PROPERTY(int pendingChangeCount READ pendingChangeCount WRITE setPendingChangeCount NOTIFY
                   pendingChangeCountChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(QStringList parkedSites READ parkedSites NOTIFY parkedSitesChanged)
    Q_PROPERTY(QStringList unservedSiteNames READ unservedSiteNames NOTIFY unservedSiteNamesChanged)
    Q_PROPERTY(bool isWatching READ isWatching WRITE setWatching NOTIFY isWatchingChanged)

public:
    static constexpr int debounceMilliseconds = 500;

    SiteManager(ConfigStore &config, UserDefaults &defaults, BinaryManager &binary,
                PhpFpmManager &phpFpm, NginxManager &nginx,
                CertificateAuthorityManager &certificates, ErrorPresenter &presenter,
                QObject *parent = nullptr);
    ~SiteManager() override;
    static SiteManager &shared();

    // Published state.
    const QList<Site> &sites() const { return m_sites; }
    // The published sites a server block answers for, in the same order: what a site picker
    // offers. One whose nginx or pool is down counts: it answers once the stack runs again.
    QList<Site> servedSites() const;
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    bool hasUnseenChanges() const { return m_hasUnseenChanges; }
    void setHasUnseenChanges(bool value);
    int pendingChangeCount() const { return m_pendingChangeCount; }
    void setPendingChangeCount(int value);
    bool isScanning() const { return m_isScanning; }
    const QStringList &parkedSites() const { return m_parkedSites; }
    // Sites that are listed but get no server block: their name is no valid host
    // name, or a project file they depend on may not be read.
    const QStringList &unservedSiteNames() const { return m_unservedSiteNames; }
    // Why the site gets no server block ("not served: ..."): none is written for it, or nginx
    // refused its block at the last start. Empty when it has one. The published site's own
    // reason says besides when nginx or its PHP pool was last seen down.
    QString unservedReason(const QString &name) const;
    // The resolved sites folder of the last scan; empty when it did not exist.
    QString webroot() const { return m_webroot; }
    QString parkedDir() const;
    // A reconfiguration of the web stack is running or queued.
    bool isReconfiguring() const { return m_reconfiguring; }
    // A scan, a reconfiguration or a follow-up of an operation (an nginx reload, or what a
    // follower or a view runs through runInBackground()) is still running.
    bool hasBackgroundWork() const
    {
        return m_isScanning || m_reconfiguring || m_backgroundTasks > 0;
    }

    // Whether pools are started and nginx reloaded after a scan. By default:
    // onboarding is complete and no test harness runs.
    void setOnboardingCheck(std::function<bool()> check);

    // Why the sites' addresses do not reach nginx (the redirect of a privileged port is not set
    // up), kept by the owner of the system's routing; empty while they do.
    void setRouteProblem(const QString &reason);
    // Writes the record of which sites are served again when the file no longer holds the
    // verdicts (someone changed or truncated it); the owner's periodic look calls it.
    void keepServingRecord();

    // Scanning.
    QCoro::Task<void> scanSites();
    // scanSites(), then the wait until the web stack has caught up with it: the blocks of what
    // it found written, those of sites gone removed and nginx reloaded (when it runs, after
    // onboarding). For an operation that reports a site as served. Never throws.
    QCoro::Task<void> scanAndServe();
    // Until no scan is under way and the blocks of the last one published are written: what an
    // operation writes itself after this is not overwritten by a scan that read the folder
    // before it (a project file the operation changed is watched). Never throws.
    QCoro::Task<void> caughtUp();
    void refreshSites();
    // refreshSites() for a view coming into sight over a registry that holds no sites, unless a
    // scan is under way: that one brings the list, and another would put its result aside.
    void refreshSitesIfEmpty();
    void loadParkedSites();
    void reportFailure(const QString &message, const QString &title);
    // Runs work nobody awaits (a follower's answer to one of the signals below, a change a view
    // started) on its own and counts it as the registry's background work until it ends.
    void runInBackground(QCoro::Task<void> work);
    // The same for an operation whose answer nobody reads (its failure shows its own toast).
    void runInBackground(QCoro::Task<bool> operation);
    static std::optional<PhpVersion> readPhpPin(const QString &folder);
    static bool isSecuredOnDisk(const QString &name, const QString &folder);

    // Watching.
    bool isWatching() const { return m_isWatching; }
    void setWatching(bool watching);
    void updateWatchers();
    void stopWatching();
    QStringList linkedSiteURLs() const;
    QStringList watchedPaths() const;

    // Linking, unlinking, parking, releasing.
    void linkSite(const QString &folder);
    bool unlinkSite(const Site &site);
    bool isLinkedSite(const Site &site) const;
    void parkSite(const Site &site);
    void releaseParkedSite(const QString &name);

    // HTTPS and PHP version of one site.
    QCoro::Task<bool> setSecure(bool secure, Site site);
    QCoro::Task<bool> toggleSecure(QUuid id);
    QCoro::Task<bool> setPhpVersion(Site site, PhpVersion version);

    // A folder path as the registry compares it: tilde expanded, absolute,
    // cleaned, symbolic links resolved when the path exists.
    static QString resolvedPath(const QString &path);

    // What one scan's background build hands to the publication.
    struct ScanResult;
    // A folder as the file system knows it (device and inode): it stays the same across a rename.
    using FolderId = std::pair<quint64, quint64>;

    // What the registry leaves unanswered because another site holds the name, as sentences for
    // each site concerned: a folder dropped for an earlier one of the same name, an alias that is
    // another site's domain. Found again at every scan; empty for a site with none.
    QStringList shadowNotes(const QString &siteName) const { return m_shadowNotes.value(siteName); }

Q_SIGNALS:
    void sitesChanged();
    void lastErrorChanged();
    void hasUnseenChangesChanged();
    void pendingChangeCountChanged();
    void isScanningChanged();
    void parkedSitesChanged();
    void unservedSiteNamesChanged();
    void shadowNotesChanged();
    void isWatchingChanged();
    // After each publication of a scan (a superseded scan publishes nothing).
    void scanPublished();
    // When the web stack has caught up with every published scan.
    void reconfigurationFinished();
    // After setSecure() changed a site's HTTPS setting, with the updated record.
    void secureSettingChanged(const Site &site);
    // What happens to sites, for the features that keep state per site. A follower that
    // answers with work of its own runs it through runInBackground().
    // Sites a published scan no longer lists (their folder deleted, renamed, parked or unlinked).
    void sitesRemoved(const QList<Site> &removed);
    // unlinkSite() took a linked folder out of the settings; the next scan removes the site.
    void siteUnlinked(const Site &site);
    // setPhpVersion() moved a site to another PHP version: its block and the new pool serve it.
    void phpVersionChanged(const Site &before, const Site &after);

private:
    struct Reconfiguration
    {
        QList<Site> removed;
        QList<Site> changed;
        QStringList staleBlockNames; // blocks left behind by renamed sites
        // Files in the blocks folder of no served site (left by an earlier run, a site
        // that went away while the application was not running, or one now not served).
        QStringList orphanBlockFiles;
        bool onboarded = false;
    };
    void setLastError(const std::optional<QString> &error);
    void setScanning(bool scanning);
    // Keeps the record of which sites are served in step with the published list, for readers
    // that do not run a registry of their own.
    void recordServing();
    // Why the web stack does not answer for a site the scan found servable; empty while it does.
    QString stackReason(const Site &site) const;
    // Applies what nginx and the pools do now to every published site.
    void judgeAgain();
    void publishScan(const QUuid &generation, ScanResult result);
    void enqueueReconfiguration(Reconfiguration job);
    QCoro::Task<void> runReconfigurations();
    QCoro::Task<void> reconfigureWebServer(Reconfiguration job);
    bool onboardingComplete() const;
    void handleWatcherEvent();
    bool openWatchDescriptor();
    void updateProjectWatchers();
    void readWatcherEvents();
    void showSuccess(const QString &title, const QString &message);
    // Gives a site found under a new name the HTTPS its folder had under the old one.
    void keepHttpsAcrossRenames(QList<Site> &sites, const QHash<QString, FolderId> &folderIds,
                                const QList<Site> &previous) const;
    // The notes of shadowNotes() for a published scan, and a warning for a folder that was served
    // until this scan found another of its name before it.
    void noteShadows(const QList<std::pair<QString, QString>> &shadowedFolders,
                     const QList<Site> &previous);
    // The toasts of linking and parking, worded from what the next scan makes of the folder.
    QCoro::Task<void> announceLinked(QString folder, QString name);
    QCoro::Task<void> announceParked(Site parked);
    // Follow-ups that run on after the operation has returned.
    QCoro::Task<void> reloadNginxInBackground();
    QCoro::Task<void> countAsBackgroundWork(QCoro::Task<void> work);

    ConfigStore &m_configStore;
    UserDefaults &m_defaults;
    BinaryManager &m_binary;
    PhpFpmManager &m_phpFpm;
    NginxManager &m_nginx;
    CertificateAuthorityManager &m_certificates;
    ErrorPresenter &m_presenter;
    std::function<bool()> m_onboardingCheck;

    QList<Site> m_sites;
    std::optional<QString> m_lastError;
    bool m_hasUnseenChanges = false;
    int m_pendingChangeCount = 0;
    bool m_isScanning = false;
    QStringList m_parkedSites;
    QStringList m_unservedSiteNames;
    QHash<QString, QString> m_unservedReasons;
    QHash<QString, QStringList> m_shadowNotes;
    // By folder path, for the sites of the last publication.
    QHash<QString, FolderId> m_folderIds;
    // Whether a site's front page is a static file, read once a scan (every verdict asks it).
    mutable QHash<QString, bool> m_answersWithoutPhp;
    QString m_routeProblem;
    // What the record on disk says; unset until written once by this registry.
    std::optional<QHash<QString, QString>> m_recordedVerdicts;
    QUuid m_scanGeneration = QUuid::createUuid();
    QString m_webroot;
    QTimer m_debounce;

    QList<Reconfiguration> m_reconfigurations;
    bool m_reconfiguring = false;
    int m_backgroundTasks = 0;

    // One inotify descriptor for every watched folder; a watch per folder.
    bool m_isWatching = false;
    int m_inotifyFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<QString, int> m_watchers; // folder path -> watch descriptor
    // Entries created in a linked folder since the last scan began: their first write is no
    // change of its own.
    QSet<QPair<int, QString>> m_createdEntries;
    QHash<int, QString> m_watchPaths; // watch descriptor -> folder path
    // The folders of the sites and of their pin files, watched for their project files.
    struct ProjectWatch
    {
        QString folder;
        QString site; // the site's folder
    };
    QHash<QString, int> m_projectWatchers; // folder path -> watch descriptor
    QHash<int, ProjectWatch> m_projectWatchPaths;
};
