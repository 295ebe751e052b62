// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/phpversion.h"
#include "platform/leftoverprocesses.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class BinaryManager;
class ConfigStore;
class QProcess;

// A failure of a PHP-FPM operation: the domain says which layer failed ("Calvora" for a missing
// program, "Calvora.PHPFPM" for php-fpm itself, "FileSystem" for the pool file), the code is the
// case (php-fpm's exit status for a failed configuration test), the message is shown as it is.
class PhpFpmError : public DomainError
{
public:
    using DomainError::DomainError;

    static QString generalDomain() { return QStringLiteral("Calvora"); }
    static QString fpmDomain() { return QStringLiteral("Calvora.PHPFPM"); }
    static QString fileSystemDomain() { return QStringLiteral("FileSystem"); }
};

// Owns one PHP-FPM master per PHP version and variant (the regular pool and the debugger pool
// that loads Xdebug): their pool files, sockets and pid files in the php-fpm folder, the
// per-version ini folders other subsystems fill, and the PHP_INI_SCAN_DIR that ties them to
// the PHP build's own scan folder.
//
// A master started here is a foreground child process of the application; a master left by an
// earlier run is recognised through its pid file and left alone unless stop() is asked for.
// Masters outlive the application: destroying the manager does not end them.
//
class PhpFpmManager final : public QObject
{
    Q_OBJECT

public:
    PhpFpmManager(ConfigStore &configStore, BinaryManager &binary, QObject *parent = nullptr);
    ~PhpFpmManager() override;

    static PhpFpmManager &shared();

    // The folders and programs the pools are built from, for the managers that fill the pools'
    // ini folders.
    ConfigStore &configStore() const { return m_configStore; }
    BinaryManager &binaryManager() const { return m_binary; }

    // File names. `xdebug` selects the debugger pool ("-xdebug" after the version).
    static QString suffix(bool xdebug);
    QString poolConfigPath(PhpVersion version, bool xdebug) const;
    QString socketPath(PhpVersion version, bool xdebug) const;
    QString pidFilePath(PhpVersion version, bool xdebug) const;
    // The pool's pid file with what marks the process it names as this application's master.
    OwnProcesses::PidFile pidFile(PhpVersion version, bool xdebug) const;
    QString globalLogPath(PhpVersion version, bool xdebug) const;
    QString errorLogPath(PhpVersion version, bool xdebug) const;

    // The pool file text; writeConfig() writes it atomically. Throws PhpFpmError (domain
    // "FileSystem") when the folder or the file cannot be written.
    QString poolConfig(PhpVersion version, bool xdebug) const;
    void writeConfig(PhpVersion version, bool xdebug);

    // How large a request may be and how long PHP lets it run: post_max_size and
    // upload_max_filesize, and max_execution_time, as the application's own PHP builds carry
    // them and the development values give any other PHP. nginx in front of the pools applies
    // the same, so that it neither refuses an upload PHP takes nor gives up on a request PHP
    // lets run.
    struct RequestLimits
    {
        qint64 bodyMegabytes = 128;
        qint64 seconds = 300;
    };
    const RequestLimits &requestLimits() const { return m_requestLimits; }
    // Smaller limits let a test see one reached without waiting minutes.
    void setRequestLimits(const RequestLimits &limits) { m_requestLimits = limits; }

    // <phpConfigDir>/<version>/<name>, created on the way (a failure to create is ignored).
    QString iniDirectory(PhpVersion version, const QString &name) const;
    QString confdIniDirectory(PhpVersion version) const;
    QString xdebugIniDirectory(PhpVersion version) const;
    QString spxIniDirectory(PhpVersion version) const;

    // The scan folder the PHP build reports through `php --ini`, cached per version (also when
    // it reports none); a PHP that is missing or fails is asked again next time. Blocks for at
    // most 10 seconds on the first call for a version; start() fills the cache without blocking.
    std::optional<QString> systemScanDirectory(PhpVersion version, bool xdebug);
    static std::optional<QString> parseIniScanDirectory(const QString &output);
    // The debugger pool scans the build's folder itself. The regular pool scans it too, unless
    // the distribution loads Xdebug from there (Debian's php-xdebug package): then it scans a
    // folder of links to the folder's other files, refreshed on every call, so that only the
    // debugger pool ever loads Xdebug.
    QStringList scanDirectories(PhpVersion version, bool xdebug);
    static bool iniLoadsXdebug(const QString &path);
    // {PHP_INI_SCAN_DIR: scanDirectories + the version's `extra` ini folder, joined with ":"},
    // the pools' environment. A PHP that is not the application's own build reads a folder of
    // development values (uploads, errors shown, memory, time) first, written on the way.
    QMap<QString, QString> debugEnvironment(PhpVersion version, bool xdebug, const QString &extra);
    QMap<QString, QString> spxEnvironment(PhpVersion version);
    QMap<QString, QString> xdebugEnvironment(PhpVersion version);

    // The decimal pid in a pid file (an optional sign allowed), none when unreadable or not a
    // 32-bit number.
    static std::optional<qint32> readPid(const QString &path);
    // The master the pool's pid file names, when it is this application's master of the pool.
    std::optional<qint32> ownMasterPid(PhpVersion version, bool xdebug) const;
    // Whether the process is one of this application's processes of the pool.
    bool isOwnProcess(PhpVersion version, bool xdebug, qint64 pid) const;

    bool isStopped(PhpVersion version) const;
    bool isDebugStopped(PhpVersion version) const;
    // The master this run started for the version, also after it has ended; null when none.
    QProcess *trackedProcess(PhpVersion version, bool xdebug) const;
    // Whether the version's pool (`xdebug`: its debugger pool) ran when it was last looked at (by
    // start(), stop(), its master's end or checkRunning()): its sites answer only while it does.
    // Nothing until then.
    std::optional<bool> observedRunning(PhpVersion version, bool xdebug = false) const;
    // Looks at the pool again and returns whether it runs; observedPoolsChanged() follows when
    // that differs from what was seen before.
    bool checkRunning(PhpVersion version, bool xdebug = false);
    // What tells this application's master and workers of the pool from any other php-fpm.
    LeftoverProcesses::Identity processIdentity(PhpVersion version, bool xdebug) const;

    // Launches the master and waits up to fifteen seconds for its socket and pid file, so that a
    // master that dies on start-up is reported instead of passing for a running pool: as a
    // configuration error in the words of php-fpm's configuration test when that test refuses
    // the configuration too, otherwise with what the master printed. Returns at once when the
    // pool already runs. Throws PhpFpmError, or ProcessLaunchError when php-fpm cannot be
    // started at all.
    QCoro::Task<void> start(PhpVersion version, bool xdebug);
    // Why the last start of the pool failed; none when it succeeded or none was asked for.
    std::optional<QString> lastStartError(PhpVersion version, bool xdebug = false) const;
    // SIGTERM to the tracked master and to the php-fpm named by the pid file, then removes the
    // pid file and the socket. Waits for nothing and never fails; the next start of the pool
    // waits for these masters to exit.
    void stop(PhpVersion version, bool xdebug);
    // Stops the pools this run started and abandons the starts under way; pools of an earlier
    // run keep running.
    void stopAll();
    // Stops every pool of the php-fpm folder: those this run started and those an earlier run
    // left running, found by their pid files.
    void stopEveryPool();
    // Whether a pool that is down may be started because a site needs it (ensureRunning, a site
    // scan) rather than because the stack was asked to start. On unless turned off: the windowed
    // application under the test harness starts nothing the harness did not ask for.
    bool startsOnDemand() const { return m_startsOnDemand; }
    void setStartsOnDemand(bool allowed);
    // Starts the regular pool with a freshly written pool file when the version's PHP is
    // installed, the pool is down and starts on demand are on. Never throws: failures are logged.
    QCoro::Task<void> ensureRunning(PhpVersion version);
    // Starts the debugger pool unless it runs, or, while starts on demand are off, leaves it down
    // (logged once) and returns. Throws PhpFpmError (code 4 when the version's command-line PHP
    // is missing) or the error of start().
    QCoro::Task<void> ensureDebugRunning(PhpVersion version);
    // Asks the version's PHP for its scan folder without blocking, so that a following
    // writeConfig() finds it cached instead of running `php --ini` on the calling thread.
    QCoro::Task<void> cacheSystemScanDirectory(PhpVersion version, bool xdebug);

Q_SIGNALS:
    void observedPoolsChanged();

private:
    QCoro::Task<void> startPool(PhpVersion version, bool xdebug);
    void setObservedRunning(PhpVersion version, bool running, bool xdebug);
    QString regularScanDirectory(PhpVersion version, const QString &system) const;
    QHash<PhpVersion, QProcess *> &processMap(bool xdebug);
    const QHash<PhpVersion, QProcess *> &processMap(bool xdebug) const;
    QHash<PhpVersion, std::optional<QString>> &scanCache(bool xdebug);
    bool poolRuns(PhpVersion version, bool xdebug) const;
    void forgetProcess(PhpVersion version, bool xdebug);
    void removeRuntimeFiles(PhpVersion version, bool xdebug) const;
    QCoro::Task<void> awaitStoppedMasters(PhpVersion version, bool xdebug);

    ConfigStore &m_configStore;
    BinaryManager &m_binary;
    QHash<PhpVersion, QProcess *> m_processes;
    QHash<PhpVersion, QProcess *> m_xdebugProcesses;
    QHash<PhpVersion, std::optional<QString>> m_systemScanDirectories;
    QHash<PhpVersion, std::optional<QString>> m_xdebugSystemScanDirectories;
    // Pools whose start is under way: a second start of the same pool waits for the first.
    QSet<QString> m_starting;
    // Counts the stops of each pool; a start still waiting behind another one gives up when a
    // stop came after it was asked for, so that the last request wins.
    QHash<QString, quint64> m_stops;
    // Masters a stop signalled that may still be on their way out: on exit a master removes its
    // pid file and socket, which would be the next master's by then.
    QHash<QString, QList<qint64>> m_stoppingMasters;
    bool m_startsOnDemand = true;
    RequestLimits m_requestLimits;
    // The debugger pools left down since starts on demand were turned off, each logged once.
    QSet<PhpVersion> m_debugStartsRefused;
    QHash<PhpVersion, bool> m_observedRunning;
    QHash<PhpVersion, bool> m_observedDebugRunning;
    QHash<QString, QString> m_startErrors; // by version and variant ("8.2", "8.2-xdebug")
};
