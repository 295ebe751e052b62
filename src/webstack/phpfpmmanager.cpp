// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/phpfpmmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "core/stackdaemons.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <limits>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 stderrTailBytes = 64 * 1024;
// A master that fails its configuration (a preload that cannot be opened, a socket it cannot
// bind) exits within a fraction of a second on an idle machine, and within seconds on a loaded
// one: it is watched that long before a master without its socket counts as running.
constexpr auto readinessTimeout = 15s;
// The service start waits on this poll before it goes on to nginx: its interval adds to it.
constexpr auto readinessPollInterval = 2ms;
// The longest a start waits for an earlier start of the same pool, which is itself bounded by
// its configuration test and readiness wait.
constexpr auto earlierStartTimeout = 90s;
// A master told to stop ends its workers and exits within a fraction of a second; one that has
// not after this long is killed, which leaves its files behind for the start to remove.
constexpr auto stoppingMasterTimeout = 10s;
constexpr auto killedMasterTimeout = 2s;

// A master with the standard error it printed so far. php-fpm writes to standard error only
// until its own error log takes over, so the tail is what explains a failed start.
class PoolProcess final : public QProcess
{
public:
    explicit PoolProcess(QObject *parent)
        : QProcess(parent)
    {
        connect(this, &QProcess::readyReadStandardError, this, [this] { drainStandardError(); });
    }

    void drainStandardError()
    {
        m_stderrTail += readAllStandardError();
        if (m_stderrTail.size() > stderrTailBytes)
            m_stderrTail = m_stderrTail.right(stderrTailBytes);
    }

    QString standardErrorText()
    {
        drainStandardError();
        return QString::fromUtf8(m_stderrTail).trimmed();
    }

    qint64 launchedPid = 0;

private:
    QByteArray m_stderrTail;
};

// A master this manager lets go of keeps running: its handle frees itself once the process
// ends instead of ending the process with it.
void release(QProcess *process)
{
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

// php-fpm refuses to run pools as root without a pool user; the pool files name none so that
// the pool and its socket belong to whoever runs the application. Root (a container, CI) has
// to say so explicitly.
QStringList rootArguments()
{
    if (::geteuid() == 0)
        return {QStringLiteral("--allow-to-run-as-root")};
    return {};
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

QString trimmedDetail(const ProcessResult &result)
{
    const QString err = result.stdErr.trimmed();
    if (!err.isEmpty())
        return err;
    const QString out = result.stdOut.trimmed();
    if (!out.isEmpty())
        return out;
    return QStringLiteral("Unknown PHP-FPM error");
}

} // namespace

PhpFpmManager::PhpFpmManager(ConfigStore &configStore, BinaryManager &binary, QObject *parent)
    : QObject(parent)
    , m_configStore(configStore)
    , m_binary(binary)
{ }

PhpFpmManager::~PhpFpmManager()
{
    // Pools outlive the application; the next run finds them through their pid files.
    for (QProcess *process : std::as_const(m_processes))
        release(process);
    for (QProcess *process : std::as_const(m_xdebugProcesses))
        release(process);
}

PhpFpmManager &PhpFpmManager::shared()
{
    static PhpFpmManager instance(ConfigStore::shared(), BinaryManager::shared());
    return instance;
}

std::optional<qint32> PhpFpmManager::readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A pid file is a few bytes; anything long is not one.
    const QByteArray content = file.read(4096);
    if (!file.atEnd())
        return std::nullopt;
    bool ok = false;
    const int value = QString::fromUtf8(content).trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return qint32(value);
}

std::optional<qint32> PhpFpmManager::ownMasterPid(PhpVersion version, bool xdebug) const
{
    const OwnProcesses::PidFile file = pidFile(version, xdebug);
    const std::optional<qint32> pid = readPid(file.path);
    if (pid && OwnProcesses::isNamedBy(*pid, file))
        return pid;
    return std::nullopt;
}

bool PhpFpmManager::isOwnProcess(PhpVersion version, bool xdebug, qint64 pid) const
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max()
        && OwnProcesses::matches(pid_t(pid), processIdentity(version, xdebug));
}

QHash<PhpVersion, QProcess *> &PhpFpmManager::processMap(bool xdebug)
{
    return xdebug ? m_xdebugProcesses : m_processes;
}

const QHash<PhpVersion, QProcess *> &PhpFpmManager::processMap(bool xdebug) const
{
    return xdebug ? m_xdebugProcesses : m_processes;
}

bool PhpFpmManager::poolRuns(PhpVersion version, bool xdebug) const
{
    if (ownMasterPid(version, xdebug))
        return true;
    const QProcess *process = processMap(xdebug).value(version);
    return process && process->state() != QProcess::NotRunning;
}

bool PhpFpmManager::isStopped(PhpVersion version) const
{
    return !poolRuns(version, false);
}

bool PhpFpmManager::isDebugStopped(PhpVersion version) const
{
    return !poolRuns(version, true);
}

LeftoverProcesses::Identity PhpFpmManager::processIdentity(PhpVersion version, bool xdebug) const
{
    return pidFile(version, xdebug).identity;
}

QProcess *PhpFpmManager::trackedProcess(PhpVersion version, bool xdebug) const
{
    return processMap(xdebug).value(version);
}

void PhpFpmManager::forgetProcess(PhpVersion version, bool xdebug)
{
    release(processMap(xdebug).take(version));
}

void PhpFpmManager::removeRuntimeFiles(PhpVersion version, bool xdebug) const
{
    QFile::remove(pidFilePath(version, xdebug));
    QFile::remove(socketPath(version, xdebug));
}

QCoro::Task<void> PhpFpmManager::start(PhpVersion version, bool xdebug)
{
    const QPointer<PhpFpmManager> self(this);
    std::exception_ptr failure;
    try {
        co_await startPool(version, xdebug);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        checkRunning(version, xdebug);
        const QString variant = version.toString() + suffix(xdebug);
        m_startErrors.remove(variant);
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                m_startErrors.insert(variant, QString::fromUtf8(error.what()).trimmed());
            } catch (...) {
                // Nothing to tell beyond the failure itself.
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<QString> PhpFpmManager::lastStartError(PhpVersion version, bool xdebug) const
{
    const auto found = m_startErrors.constFind(version.toString() + suffix(xdebug));
    return found == m_startErrors.cend() ? std::nullopt : std::optional<QString>(*found);
}

std::optional<bool> PhpFpmManager::observedRunning(PhpVersion version, bool xdebug) const
{
    const QHash<PhpVersion, bool> &observed = xdebug ? m_observedDebugRunning : m_observedRunning;
    const auto found = observed.constFind(version);
    return found == observed.cend() ? std::nullopt : std::optional<bool>(*found);
}

bool PhpFpmManager::checkRunning(PhpVersion version, bool xdebug)
{
    const bool runs = poolRuns(version, xdebug);
    setObservedRunning(version, runs, xdebug);
    return runs;
}

void PhpFpmManager::setObservedRunning(PhpVersion version, bool running, bool xdebug)
{
    if (observedRunning(version, xdebug) == running)
        return;
    (xdebug ? m_observedDebugRunning : m_observedRunning).insert(version, running);
    Q_EMIT observedPoolsChanged();
}

QCoro::Task<void> PhpFpmManager::startPool(PhpVersion version, bool xdebug)
{
    QPointer<PhpFpmManager> self(this);
    const QString variant = version.toString() + suffix(xdebug);
    const auto gone = [&variant] {
        return PhpFpmError(PhpFpmError::fpmDomain(), 2,
                           QStringLiteral("PHP %1 FPM start was abandoned.").arg(variant));
    };

    // The start below awaits; a second start of the same pool meanwhile would delete the
    // first one's pid file and socket and launch a competing master. A stop meanwhile is the
    // last word: nothing is launched after it, or the master would outlive whoever could stop it.
    const quint64 stopsBefore = m_stops.value(variant);
    const auto abandoned = [&] { return !self || m_stops.value(variant) != stopsBefore; };
    const QDeadlineTimer earlierStart(earlierStartTimeout);
    while (m_starting.contains(variant)) {
        if (earlierStart.hasExpired()) {
            throw PhpFpmError(
                PhpFpmError::fpmDomain(), 2,
                QStringLiteral("PHP %1 FPM did not start: an earlier start of the pool is still "
                               "under way.")
                    .arg(variant));
        }
        co_await QCoro::sleepFor(readinessPollInterval);
        if (!self)
            throw gone();
    }
    if (abandoned())
        throw gone();
    m_starting.insert(variant);
    struct StartingMark
    {
        QPointer<PhpFpmManager> manager;
        QString variant;
        ~StartingMark()
        {
            if (manager)
                manager->m_starting.remove(variant);
        }
    } mark {self, variant};

    const QString fpm = m_binary.phpFpmPath(version);
    if (fpm.isEmpty() || !fileExists(fpm)) {
        throw PhpFpmError(PhpFpmError::generalDomain(), 1,
                          QStringLiteral("PHP %1 not found. Place php%1 binary in %2")
                              .arg(version.toString(), m_binary.binDir()));
    }

    const QString pidFile = pidFilePath(version, xdebug);
    if (ownMasterPid(version, xdebug))
        co_return;
    // A master that was killed leaves its workers behind, still holding their connections.
    if (const std::optional<qint32> pid = readPid(pidFile); pid && *pid > 1) {
        const LeftoverProcesses::Identity identity = processIdentity(version, xdebug);
        const pid_t group = pid_t(*pid);
        QFuture<void> ended = QtConcurrent::run([identity, group] {
            const QList<pid_t> leftovers = LeftoverProcesses::inProcessGroup(group, identity);
            if (!leftovers.isEmpty())
                LeftoverProcesses::end(leftovers, identity, 2s);
        });
        co_await std::move(ended);
        if (abandoned())
            throw gone();
    }

    co_await awaitStoppedMasters(version, xdebug);
    if (abandoned())
        throw gone();
    forgetProcess(version, xdebug);
    removeRuntimeFiles(version, xdebug);

    const QString poolFile = poolConfigPath(version, xdebug);
    if (!fileExists(poolFile))
        writeConfig(version, xdebug);
    // php-fpm opens its logs before anything else and gives up when their folder is missing.
    QDir().mkpath(m_configStore.logDir());

    co_await cacheSystemScanDirectory(version, xdebug);
    if (abandoned())
        throw gone();
    const QMap<QString, QString> environment = xdebug
        ? debugEnvironment(version, true, QStringLiteral("xdebug"))
        : debugEnvironment(version, false, QStringLiteral("spx"));

    // No separate `--test` run before the launch: the master reads and checks its configuration
    // (pool file and ini) before it binds a socket or writes its pid file, exactly as `--test`
    // does, and exits when it is refused, so a refused configuration never gets to serve. A
    // master that ends during start-up is asked about below, which keeps the test's own words
    // for a configuration error while a start that succeeds loads PHP once instead of twice.
    auto *process = new PoolProcess(this);
    process->setProgram(fpm);
    process->setArguments(
        QStringList {QStringLiteral("--fpm-config"), poolFile, QStringLiteral("--nodaemonize")}
        + rootArguments());
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        processEnvironment.insert(it.key(), it.value());
    process->setProcessEnvironment(processEnvironment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // A session of its own: a terminal's Ctrl+C or hang-up aimed at the application must not
    // take the pools with it, since they outlive it.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start();
    if (!process->waitForStarted()) {
        const QString reason = process->errorString();
        delete process;
        throw ProcessLaunchError(QFileInfo(fpm).isExecutable() ? EIO : EACCES, fpm, reason);
    }
    process->launchedPid = process->processId();
    processMap(xdebug).insert(version, process);
    // A master that ends takes its pool's sites down with it.
    connect(process, &QProcess::finished, this,
            [this, version, xdebug, watched = QPointer(process)] {
                if (watched && processMap(xdebug).value(version) == watched)
                    setObservedRunning(version, false, xdebug);
            });

    // Ready once the socket exists and the pid file names the master: php-fpm binds its socket,
    // then creates its pid file, and only then writes its number into it.
    const QString socket = socketPath(version, xdebug);
    const QDeadlineTimer deadline(readinessTimeout);
    QPointer<PoolProcess> watched(process);
    while (watched && watched->state() != QProcess::NotRunning && !deadline.hasExpired()
           && !(fileExists(socket) && readPid(pidFile))) {
        co_await QCoro::sleepFor(readinessPollInterval);
        // A stop meanwhile has ended the master already.
        if (abandoned())
            throw gone();
    }

    if (watched && watched->state() != QProcess::NotRunning) {
        if (!fileExists(socket))
            logDebug(QStringLiteral("PHP %1 FPM is still starting after %2 seconds")
                         .arg(variant)
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(readinessTimeout)
                                  .count()));
        co_return;
    }
    if (ownMasterPid(version, xdebug))
        co_return;

    const QString printed = watched ? watched->standardErrorText() : QString();
    if (processMap(xdebug).value(version) == watched.data())
        forgetProcess(version, xdebug);
    const QStringList testArguments
        = QStringList {QStringLiteral("--test"), QStringLiteral("--fpm-config"), poolFile}
        + rootArguments();
    const ProcessResult test = co_await ProcessRunner::runAsync(
        fpm, testArguments, environment, {}, 30.0, ProcessRunner::defaultMaxOutputBytes);
    if (abandoned())
        throw gone();
    if (test.exitCode != 0) {
        throw PhpFpmError(PhpFpmError::fpmDomain(), test.exitCode,
                          QStringLiteral("PHP %1 FPM configuration is invalid: %2")
                              .arg(variant, trimmedDetail(test)));
    }
    QString message
        = QStringLiteral("PHP %1 FPM exited during startup. Check php%1-fpm-global.log.")
              .arg(variant);
    if (!printed.isEmpty())
        message += u'\n' + printed;
    logDebug(message);
    throw PhpFpmError(PhpFpmError::fpmDomain(), 2, message);
}

QCoro::Task<void> PhpFpmManager::awaitStoppedMasters(PhpVersion version, bool xdebug)
{
    QPointer<PhpFpmManager> self(this);
    const QString variant = version.toString() + suffix(xdebug);
    // A master that has ended may leave its number to any other process.
    const LeftoverProcesses::Identity identity = processIdentity(version, xdebug);
    const auto alive = [&] {
        QList<qint64> &masters = m_stoppingMasters[variant];
        masters.removeIf(
            [&identity](qint64 pid) { return !OwnProcesses::matches(pid_t(pid), identity); });
        if (masters.isEmpty())
            m_stoppingMasters.remove(variant);
        return !masters.isEmpty();
    };
    bool killed = false;
    QDeadlineTimer deadline(stoppingMasterTimeout);
    while (alive()) {
        if (deadline.hasExpired()) {
            if (killed) {
                logDebug(
                    QStringLiteral("PHP %1 FPM: a stopped master has not exited").arg(variant));
                m_stoppingMasters.remove(variant);
                co_return;
            }
            logDebug(QStringLiteral("PHP %1 FPM: a stopped master did not exit; killing it")
                         .arg(variant));
            // Each checked again as it is signalled: the grace may have freed its number.
            for (const qint64 pid : std::as_const(m_stoppingMasters[variant]))
                OwnProcesses::signal(pid_t(pid), identity, SIGKILL);
            killed = true;
            deadline.setRemainingTime(killedMasterTimeout);
        }
        co_await QCoro::sleepFor(readinessPollInterval);
        if (!self)
            co_return;
    }
}

void PhpFpmManager::stop(PhpVersion version, bool xdebug)
{
    const QString variant = version.toString() + suffix(xdebug);
    ++m_stops[variant];
    auto *tracked = static_cast<PoolProcess *>(processMap(xdebug).value(version));
    const qint64 trackedPid = tracked ? tracked->launchedPid : 0;
    if (tracked && tracked->state() != QProcess::NotRunning) {
        tracked->terminate();
        m_stoppingMasters[variant].append(trackedPid);
    }

    if (const std::optional<qint32> pid = readPid(pidFilePath(version, xdebug)); pid) {
        const LeftoverProcesses::Identity identity = processIdentity(version, xdebug);
        if (!tracked || *pid != trackedPid) {
            if (const std::optional<OwnProcesses::Held> master
                = OwnProcesses::holdNamed(pidFile(version, xdebug))) {
                master->signal(SIGTERM);
                m_stoppingMasters[variant].append(*pid);
            }
        }
        if (*pid > 1 && !ProcessInfo::isAlive(pid_t(*pid))) {
            // The master is gone and the pid file with it in a moment: its workers could not be
            // found any more.
            for (const pid_t worker : LeftoverProcesses::inProcessGroup(pid_t(*pid), identity))
                OwnProcesses::signal(worker, identity, SIGTERM);
        }
    }

    forgetProcess(version, xdebug);
    removeRuntimeFiles(version, xdebug);
    setObservedRunning(version, false, xdebug);
}

void PhpFpmManager::stopAll()
{
    // Starts still under way launch nothing after this either.
    for (const QString &variant : std::as_const(m_starting))
        ++m_stops[variant];
    const QList<PhpVersion> regular = m_processes.keys();
    for (const PhpVersion version : regular)
        stop(version, false);
    const QList<PhpVersion> debugger = m_xdebugProcesses.keys();
    for (const PhpVersion version : debugger)
        stop(version, true);
}

void PhpFpmManager::stopEveryPool()
{
    stopAll();
    const QString prefix = QStringLiteral("php-");
    const QString extension = QStringLiteral(".pid");
    const QStringList names
        = QDir(m_configStore.fpmDir()).entryList({prefix + u'*' + extension}, QDir::Files);
    for (const QString &name : names) {
        QStringView variant = QStringView(name).sliced(prefix.size());
        variant.chop(extension.size());
        const bool xdebug = variant.endsWith(suffix(true));
        if (xdebug)
            variant.chop(suffix(true).size());
        if (const std::optional<PhpVersion> version = PhpVersion::fromText(variant))
            stop(*version, xdebug);
    }
}

void PhpFpmManager::setStartsOnDemand(bool allowed)
{
    m_startsOnDemand = allowed;
    if (allowed)
        m_debugStartsRefused.clear();
}

QCoro::Task<void> PhpFpmManager::ensureRunning(PhpVersion version)
{
    const QString php = m_binary.phpBinaryPath(version);
    if (php.isEmpty() || !fileExists(php))
        co_return;
    if (!isStopped(version) || !m_startsOnDemand)
        co_return;
    logDebug(QStringLiteral("Starting the PHP %1 pool for the sites that use it")
                 .arg(version.toString()));
    try {
        writeConfig(version, false);
    } catch (const PhpFpmError &error) {
        logDebug(
            QStringLiteral("PHP %1 FPM pool file: %2").arg(version.toString(), error.message()));
    }
    try {
        co_await start(version, false);
    } catch (const PhpFpmError &error) {
        logDebug(
            QStringLiteral("PHP %1 FPM start failed: %2").arg(version.toString(), error.message()));
    } catch (const ProcessLaunchError &error) {
        logDebug(
            QStringLiteral("PHP %1 FPM start failed: %2").arg(version.toString(), error.message()));
    }
}

QCoro::Task<void> PhpFpmManager::ensureDebugRunning(PhpVersion version)
{
    const QString php = m_binary.phpBinaryPath(version);
    if (php.isEmpty() || !fileExists(php)) {
        throw PhpFpmError(PhpFpmError::fpmDomain(), 4,
                          QStringLiteral("PHP %1 is not installed.").arg(version.toString()));
    }
    if (ownMasterPid(version, true))
        co_return;
    // Stopped on purpose (Stop All, a stop of PHP-FPM, a launch that starts nothing): a block
    // written for a debugged site must not bring its pool back behind the user's back.
    if (!m_startsOnDemand) {
        if (!m_debugStartsRefused.contains(version)) {
            m_debugStartsRefused.insert(version);
            logDebug(QStringLiteral("PHP %1 debugger pool not started: PHP-FPM is stopped until it is "
                                    "started again")
                         .arg(version.toString()));
        }
        co_return;
    }
    writeConfig(version, true);
    co_await start(version, true);
}
