// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/processrunner.h"
#include "core/site.h"
#include "platform/leftoverprocesses.h"
#include "webstack/nginxconfig.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>

#include <sys/types.h>

struct AppConfig;
class BinaryManager;
class CertificateAuthorityManager;
class ConfigStore;
class ErrorPresenter;
class PhpFpmManager;
class QFileSystemWatcher;
class QSocketNotifier;
class UserDefaults;

// A failure of nginx or of writing its files. nginx's own failures carry the
// domain "NginxManager" and its exit status as code.
class NginxError : public DomainError
{
public:
    using DomainError::DomainError;

    static inline const QString errorDomain = QStringLiteral("NginxManager");
    static constexpr int invalidHostnameCode = 10;
    // A reload that nginx accepted but whose new workers did not take over in time.
    static constexpr int notTakenUpCode = 11;
    // The site registry keeps the site unserved (a pin to a PHP that is not installed, an alias
    // that is no host name): no block may be written for it.
    static constexpr int notServedCode = 12;
    // The manager was destroyed while the block was being prepared (the application quits).
    static constexpr int endedCode = 13;
};

// Which pool of its PHP version a site's PHP requests go to.
struct PhpPoolRoute
{
    // The version's debugger pool instead of its regular one.
    bool debuggerPool = false;
    // In the debugger pool, every request starts a debug session as if it carried the trigger.
    bool autoTrigger = false;
};

// The per-site pool routing, handed in by the owner of the debugger switches: asked for the
// route of every site whose server blocks are written, and told when a site routed to its
// debugger pool was given its regular pool because the debugger pool could not be started.
struct PhpPoolRouting
{
    std::function<PhpPoolRoute(const Site &site)> route;
    std::function<void(const Site &site, const QString &error)> debuggerPoolUnavailable;
};

// Owns nginx: its main configuration, the per-site server blocks, and the
// detached nginx process, found again through its pid file. nginx outlives
// the application on purpose, so nothing here stops it on quit.
//
// Every nginx command runs with the prefix and error log inside the
// application-support folder, so that no command touches the distribution's
// /var/log/nginx or /var/lib/nginx.
class NginxManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastReloadError READ lastReloadErrorText NOTIFY lastReloadErrorChanged)

public:
    // nginx -t normally answers at once; a hung one must not hold the stack (or a caller
    // awaiting it) for ever.
    static constexpr double testTimeoutSeconds = 30;
    static constexpr double startTimeoutSeconds = 10;
    static constexpr int pidFileWaitMilliseconds = 3000;
    // The master writes its pid file within a millisecond or two of the command's return, and
    // the start is not over until it has: a coarse poll would only add its own interval.
    static constexpr int pidFilePollMilliseconds = 2;
    // nginx answers a reload signal at once and starts new workers once it has read the
    // configuration again; until the old workers let go of the listening sockets they keep
    // answering with the old one. A reload waits for that, up to this long plus four times what
    // the configuration test took (the master reads the same files, and took about three
    // times as long as the test with 500 blocks).
    static constexpr int takeUpWaitMilliseconds = 5000;
    static constexpr int takeUpPollMilliseconds = 10;

    NginxManager(ConfigStore &config, BinaryManager &binary, UserDefaults &defaults,
                 PhpFpmManager &phpFpm, CertificateAuthorityManager &certificates,
                 ErrorPresenter &presenter, QObject *parent = nullptr);
    static NginxManager &shared();

    // Without routing every site goes to its version's regular pool.
    void setPoolRouting(PhpPoolRouting routing);
    PhpPoolRoute poolRoute(const Site &site) const;

    // Listen ports: a configured port above 1023 as it is, a privileged one
    // plus 8000 (the root-level redirection forwards the configured port).
    static qint64 httpListenPort(const AppConfig &config);
    static qint64 httpsListenPort(const AppConfig &config);
    qint64 httpListenPort() const;
    qint64 httpsListenPort() const;

    QString mainConfigPath() const;
    QString fastcgiParamsPath() const;
    QString pidFilePath() const;
    // The pid file with what marks the process it names as this application's master.
    OwnProcesses::PidFile pidFile() const;
    QString tempDir() const;
    QString siteConfigPath(const QString &siteName) const;

    // Writes dozu.conf and fastcgi_params; throws NginxError for a folder or
    // file that cannot be written.
    void writeMainConfig();
    // writeMainConfig() with the files written on a worker thread.
    QCoro::Task<void> writeMainConfigAsync();

    static bool isValidHostname(const QString &name);
    // The site's host names as served: the domain, then those aliases that lie
    // under the local domain and are not another site's own domain. Aliases
    // come from project files, so one naming a foreign host must neither be
    // answered for nor get a certificate signed by the local root, and one
    // naming another site must not take that site's requests; skipped ones are
    // logged.
    QStringList hostNames(const Site &site) const;
    // The names of every listed site, kept by the site registry: their domains
    // belong to them alone.
    void setSiteNames(const QStringList &names);
    // The sites the registry keeps unserved, with why ("not served: ..."), kept by the registry:
    // whoever writes a block (a switch, a repair, a debugger, a restore) meets the same verdict.
    void setUnservedSites(QHash<QString, QString> reasons) { m_unservedSites = std::move(reasons); }

    // Writes the site's server blocks, after making sure the PHP-FPM pool they
    // name runs (and, for a secured site, that its certificate exists).
    QCoro::Task<void> writeSiteConfig(Site site);
    // writeSiteConfig() for each site in turn, up to the first failure, which it throws (the
    // blocks before it stay written). A site whose names are no host names gets no block and
    // stops nothing: it is logged and left out, as a scan leaves it out. The pools and
    // certificates are seen to here, a slice of sites at a time; the files are then written on
    // a worker thread, so that hundreds of sites do not hold up the caller's event loop.
    QCoro::Task<void> writeSiteConfigs(QList<Site> sites);
    // Switches HTTPS for the site, with rollback: on success returns the
    // changed record; on failure the old block is written back and reloaded,
    // and the first error is thrown (the caller's record stays as it was).
    QCoro::Task<Site> setSecured(bool secured, Site site);
    // Removes the site's block (and one set aside). While nginx reads the folder (a test, a
    // start, a reload until its new workers answer) a block is only taken away once it is
    // done: nginx lists the blocks and then opens them, and one gone in between fails the
    // whole read. A block written again meanwhile stays.
    void removeSiteConfig(const Site &site);
    // The same for a file of the blocks folder that belongs to no served site (`fileName` is
    // a name in the folder, such as "old.conf").
    void removeStrayBlock(const QString &fileName);

    // A server block that fails nginx's configuration test at a start is renamed to
    // "<name>.conf" followed by this suffix, so that one site cannot keep every other one (and
    // the tools started after nginx) down.
    static QString setAsideSuffix() { return QStringLiteral(".failed"); }
    // The sites whose blocks were set aside, with nginx's message. Writing or removing the
    // site's block ends its entry.
    const QMap<QString, QString> &refusedSiteBlocks() const { return m_refusedSiteBlocks; }

    // What tells this application's nginx processes from any other nginx.
    LeftoverProcesses::Identity processIdentity() const;

    // The number the pid file holds, whatever process has it now.
    std::optional<qint32> readPid() const;
    // The master the pid file names, when it is this application's nginx.
    std::optional<qint32> ownMasterPid() const;
    // Whether the process is one of this application's nginx processes.
    bool isOwnProcess(qint64 pid) const;

    // testConfig(), start() and reload() read the blocks folder one at a time, in the order
    // they are called.
    QCoro::Task<void> testConfig();
    QCoro::Task<void> start();
    // Returns once nginx answers with the configuration on disk: the new workers have started
    // and the old ones no longer accept connections. Throws an NginxError with
    // notTakenUpCode when that does not happen in time (nginx could not apply the
    // configuration, for example a listen port that is taken).
    QCoro::Task<void> reload();
    // reload() for an nginx that runs; one that does not is left stopped. A start under way is
    // waited for and then reloaded, since it may have read the folder before the caller's
    // blocks were written.
    QCoro::Task<void> reloadIfRunning();
    void stop();
    // Whether nginx ran when it was last looked at (by start(), stop() or checkRunning()): the
    // sites answer only while it does. Nothing until it was first looked at.
    std::optional<bool> observedRunning() const { return m_observedRunning; }
    // Looks at the pid file's master again and returns whether it runs; observedRunningChanged()
    // follows when that differs from what was seen before.
    bool checkRunning();

    // How long asking nginx for every block's fingerprint may take in all.
    static constexpr std::chrono::milliseconds probeLimit {20000};
    // By site name, the fingerprint nginx answers the host of the site's block with (empty when
    // none), given the first host name of each block on disk and nginx's HTTP port. Any thread.
    using LoadedBlocksReader = std::function<QHash<QString, QByteArray>(
        const QHash<QString, QString> &hostsBySite, quint16 port)>;
    // Replaces asking nginx over the loopback (a test's stand-in for nginx that listens nowhere).
    void setLoadedBlocksReader(LoadedBlocksReader reader);

    // Whether a request for a site's address on `port`, a configured port that reaches nginx only
    // through the system's redirect, arrives at this nginx: a host nginx answers with its block's
    // fingerprint on its own port must be answered alike on `port`. Nothing when no block
    // answers on nginx's own port (nginx is down, no site has a block): then it cannot be told.
    // The asking runs on a worker thread.
    QCoro::Task<std::optional<bool>> reachesThrough(quint16 port) const;
    // How long one such look may take.
    static constexpr std::chrono::milliseconds routeProbeLimit {3000};

    // Whether nginx answers the site's host with a block of the site's: at the last look (after a
    // start or a reload that took over, or when nginx was found running) the host of its block
    // as written was answered with a block's fingerprint; a block rewritten since (a reload due
    // or refused) leaves nginx answering with the one it read. False while that is not known.
    bool servesWrittenBlock(const QString &siteName) const;
    // nginx's warning that an earlier server block on the same port holds `host` (one of the
    // user's own in the include folder): nginx answers the name with that block. Empty when it
    // gave none at its last start or reload that took over.
    QString nameConflict(const QString &host) const { return m_nameConflicts.value(host.toLower()); }
    // nginx's complaint when it refused the configuration on disk and kept serving an older one:
    // why the blocks written since are not served. Empty once a start or reload takes over.
    // While it stands, any change of the include folders tries the reload again.
    QString refusal() const { return m_refusal; }
    // Whether the site's block as this process last wrote it passes PHP to the debugger pool.
    bool blockUsesDebuggerPool(const QString &siteName) const
    {
        return m_debuggerPoolBlocks.contains(siteName);
    }

    std::optional<QString> lastReloadError() const { return m_lastReloadError; }
    QString lastReloadErrorText() const { return m_lastReloadError.value_or(QString()); }
    // The user dismissed the warning; the next failed reload sets it again.
    void clearLastReloadError() { setLastReloadError(std::nullopt); }

    // Environment of every nginx run: a build in the application's own bin
    // folder finds its libraries there.
    QMap<QString, QString> environment() const;
    // -p <appSupportDir>/ -e <logDir>/nginx-error.log, then `extra`, then -c <conf>.
    QStringList commandArguments(const QStringList &extra) const;

Q_SIGNALS:
    void lastReloadErrorChanged();
    void refusedSiteBlocksChanged();
    void observedRunningChanged();
    // What servesWrittenBlock() or refusal() answer may have changed.
    void loadedBlocksChanged();
    // nginx refused its configuration at a start, and a change of the files nginx reads has
    // since made it pass the configuration test: a start may be tried again.
    void refusalMendedWhileStopped();

private:
    // Holding the blocks folder: while one is alive, nothing else reads the folder and no block
    // is taken out of it. Letting go removes the blocks asked to go meanwhile and hands the
    // folder to the next in line.
    class FolderHold
    {
    public:
        explicit FolderHold(NginxManager *manager);
        FolderHold(FolderHold &&other) noexcept;
        FolderHold(const FolderHold &) = delete;
        FolderHold &operator=(const FolderHold &) = delete;
        FolderHold &operator=(FolderHold &&) = delete;
        ~FolderHold();

    private:
        QPointer<NginxManager> m_manager;
    };
    struct FolderTurn
    {
        NginxManager *manager;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        FolderHold await_resume() const;
    };
    struct PendingRemoval
    {
        QString path;
        QString logLine; // logged once removed; may be empty
    };
    struct BrokenBlock
    {
        QString file;
        QString message;
    };
    // What writing the main configuration needs from this object, taken on the main thread so
    // that the files can be written on any thread.
    struct MainConfigFiles
    {
        NginxConfig::MainConfig config; // without the server-name figures, read from the blocks
        QString path;
        QString fastcgiParamsPath;
    };
    // A site's server blocks as far as the main thread takes them; writeBlocks() finishes them.
    struct PendingBlock
    {
        QString siteName;
        QString sitePath; // the document root is looked up where the block is written
        QString path;
        NginxConfig::SiteBlock block;
        bool debuggerPool = false; // the block passes PHP to the version's debugger pool
    };
    // What writeBlocks() did: the first `count` blocks are on disk.
    // File name without ".conf" -> digest of the block's text.
    using BlockDigests = QHash<QString, QByteArray>;
    struct WrittenBlocks
    {
        qsizetype count = 0;
        QList<QByteArray> digests; // of the first `count` blocks
        // Set when the main configuration was written again for a longer name.
        std::optional<qsizetype> bucketSize;
        std::exception_ptr failure;
    };
    MainConfigFiles mainConfigFiles() const;
    // Writes the main configuration sized for the blocks on disk and sets bucketSize to its
    // server-name bucket size once it is written, then the FastCGI parameters. Any thread.
    static void writeMainConfigFiles(const MainConfigFiles &files, qsizetype &bucketSize);
    QCoro::Task<PendingBlock> prepareSiteBlock(Site site);
    // Writes the blocks in order, each with what writeSiteConfig() does to the files after it;
    // never throws. Any thread.
    static WrittenBlocks writeBlocks(const QList<PendingBlock> &blocks, const QString &sitesDir,
                                     const MainConfigFiles &mainConfig, qsizetype bucketSize);
    // Hands what writeBlocks() did to this object's state, and throws its failure.
    void publishWrittenBlocks(const QList<PendingBlock> &blocks, const WrittenBlocks &written);
    void setLastReloadError(const std::optional<QString> &error);
    // The installation's secret that keys every block's fingerprint, kept in the data folder
    // (made there the first time).
    QByteArray probeSecret();
    static constexpr int probeSecretBytes = 32;
    // The first host name of every block file on disk, by site name. Any thread.
    static QHash<QString, QString> blockHostsOnDisk(const QString &sitesDir);
    // Asks which block nginx answers each block's host with, and keeps the answer unless a newer
    // look or nginx's end came meanwhile.
    QCoro::Task<void> learnLoadedBlocks();
    void learnLoadedBlocksInBackground();
    // A start or reload took over: an earlier refusal is over.
    void tookOver();
    void forgetLoadedBlocks();
    // Whether the block differs from the one noted before; the caller signals once for many.
    bool noteWrittenBlock(const QString &siteName, const QByteArray &digest);
    void noteRemovedBlock(const QString &siteName);
    // nginx kept an older configuration: `output` is what it said.
    void setRefusal(const QString &output);
    void watchForMend();
    void retryRefusedReload();
    void setObservedRunning(bool running);
    // Follows the master `pid` (none: 0) so that its end is seen as it happens.
    void watchMaster(qint32 pid);
    QCoro::Task<ProcessResult> runConfigTest(QString configPath);
    // Sets lastReloadError, shows the toast and throws.
    [[noreturn]] void reportFailedTest(const ProcessResult &result);
    // The configuration test of a start that nginx refused: blocks that fail it on their own are
    // set aside until the rest passes; any other failure is reported as testConfig() does.
    // Returns whether a block was set aside.
    QCoro::Task<bool> testConfigSettingAsideBrokenBlocks();
    QCoro::Task<ProcessResult> runStartCommand();
    QCoro::Task<void> waitForPidFile();
    QCoro::Task<void> startHeld();
    // Runs `step` in the folder's turn, then records whether nginx runs, also when it threw.
    QCoro::Task<void> heldThenChecked(std::function<QCoro::Task<void>()> step);
    // reload() once the folder is held; with `startWhenStopped` an nginx found stopped is
    // started (after onboarding), otherwise it is left so.
    QCoro::Task<void> reloadHeld(bool startWhenStopped);
    // After the reload signal: waits until a worker that was not among `before` runs and none
    // of `before` still accepts connections; throws when that takes too long.
    QCoro::Task<void> waitForNewWorkers(pid_t master, QList<pid_t> before, qint64 errorLogSize,
                                        std::chrono::milliseconds limit);
    [[noreturn]] void reportNotTakenUp(int waitedMilliseconds, qint64 errorLogSize);
    QString errorLogPath() const;
    void releaseFolder();
    void removeWhenFree(const PendingRemoval &removal);
    void removePending();
    void keepBlock(const QString &path);
    QCoro::Task<std::optional<BrokenBlock>> findBrokenBlock(ProcessResult failure);
    void setAsideBlock(const BrokenBlock &block);
    void forgetRefusedBlock(const QString &siteName);
    // Ends the processes an earlier nginx left: the group the pid file names and whatever of
    // ours still holds the listen ports.
    QCoro::Task<void> endLeftovers(std::optional<qint32> pid);
    QCoro::Task<void> writeSiteAndReload(Site site);
    static bool isRunningAsRoot();
    // The name of the certificate the catch-all server completes a handshake without a server
    // name with. No site's domain can be it: every site's has a dot.
    static QString defaultCertificateName() { return QStringLiteral("localhost"); }

    ConfigStore &m_config;
    BinaryManager &m_binary;
    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    PhpPoolRouting m_poolRouting;
    CertificateAuthorityManager &m_certificates;
    ErrorPresenter &m_presenter;
    std::optional<QString> m_lastReloadError;
    std::optional<bool> m_observedRunning;
    QSet<QString> m_siteNames; // lower case
    QHash<QString, QString> m_unservedSites;
    QMap<QString, QString> m_refusedSiteBlocks;
    // The bucket size of the server-name hash in the main configuration this
    // process last wrote; 0 before the first.
    qsizetype m_serverNameBucketSize = 0;
    // The catch-all's certificate was made or found sound in this run.
    bool m_defaultCertificateChecked = false;
    // One thread: the files of one background write land before those of the next.
    QThreadPool m_writer;
    bool m_folderHeld = false;
    QList<std::coroutine_handle<>> m_folderWaiters; // first in line first
    QList<PendingRemoval> m_pendingRemovals;
    // The fingerprint nginx answered each block's host with, after its last start or reload that
    // took over or when it was found running; unset while not known.
    std::optional<BlockDigests> m_loadedBlocks;
    quint64 m_learnGeneration = 0;
    // Looks started and not answered yet, whoever started them (a start, a reload, the launch).
    int m_looksUnderWay = 0;
    LoadedBlocksReader m_loadedBlocksReader;
    QByteArray m_probeSecret;
    // The blocks this process wrote since (or removed: no entry), by site name.
    BlockDigests m_writtenBlocks;
    QSet<QString> m_removedBlocks;
    QSet<QString> m_debuggerPoolBlocks;
    QString m_refusal;
    QHash<QString, QString> m_nameConflicts;
    QFileSystemWatcher *m_mendWatch = nullptr;
    qint32 m_watchedMaster = 0;
    QSocketNotifier *m_masterWatch = nullptr; // owns the master's process descriptor
    QTimer m_retryTimer;
    bool m_retrying = false;
};
