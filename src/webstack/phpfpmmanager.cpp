// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/phpfpmmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 stderrTailBytes = 64 * 1024;
constexpr auto readinessTimeout = 2000ms;
constexpr auto readinessPollInterval = 20ms;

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

// The cache value a `php --ini` run yields; none when the run does not count (not cached).
std::optional<std::optional<QString>> scanDirectoryFrom(const ProcessResult &result)
{
    if (result.exitCode != 0)
        return std::nullopt;
    return PhpFpmManager::parseIniScanDirectory(result.stdOut + u'\n' + result.stdErr);
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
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

QString PhpFpmManager::suffix(bool xdebug)
{
    return xdebug ? QStringLiteral("-xdebug") : QString();
}

QString PhpFpmManager::poolConfigPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.fpmDir() + QStringLiteral("/php") + version.toString() + suffix(xdebug)
        + QStringLiteral(".conf");
}

QString PhpFpmManager::socketPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.fpmDir() + u'/' + version.toString() + suffix(xdebug)
        + QStringLiteral(".sock");
}

QString PhpFpmManager::pidFilePath(PhpVersion version, bool xdebug) const
{
    return m_configStore.fpmDir() + QStringLiteral("/php-") + version.toString() + suffix(xdebug)
        + QStringLiteral(".pid");
}

QString PhpFpmManager::globalLogPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.logDir() + QStringLiteral("/php") + version.toString() + suffix(xdebug)
        + QStringLiteral("-fpm-global.log");
}

QString PhpFpmManager::errorLogPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.logDir() + QStringLiteral("/php") + version.toString() + suffix(xdebug)
        + QStringLiteral("-fpm-error.log");
}

QString PhpFpmManager::poolConfig(PhpVersion version, bool xdebug) const
{
    const QString variant = version.toString() + suffix(xdebug);
    const QStringList lines = {
        QStringLiteral("[global]"),
        QStringLiteral("error_log = \"%1\"").arg(globalLogPath(version, xdebug)),
        QStringLiteral("pid = \"%1\"").arg(pidFilePath(version, xdebug)),
        QStringLiteral("daemonize = no"),
        QString(),
        QStringLiteral("[calvora-php-%1]").arg(variant),
        QStringLiteral("listen = %1").arg(socketPath(version, xdebug)),
        QStringLiteral("listen.mode = 0660"),
        QString(),
        QStringLiteral("pm = dynamic"),
        QStringLiteral("pm.max_children = 5"),
        QStringLiteral("pm.start_servers = 2"),
        QStringLiteral("pm.min_spare_servers = 1"),
        QStringLiteral("pm.max_spare_servers = 3"),
        QString(),
        QStringLiteral("php_admin_value[sendmail_path] = \"%1\"").arg(m_binary.sendmailShimPath()),
        QStringLiteral("php_admin_value[error_log] = \"%1\"").arg(errorLogPath(version, xdebug)),
    };
    if (!xdebug)
        return lines.join(u'\n');
    // Xdebug reads its trigger from the environment, GET, POST and cookies; nginx hands it over
    // as a FastCGI parameter, which only reaches PHP's environment with "E" in the order.
    return (lines + QStringList {QStringLiteral("php_admin_value[variables_order] = \"EGPCS\"")})
        .join(u'\n');
}

void PhpFpmManager::writeConfig(PhpVersion version, bool xdebug)
{
    const QString folder = m_configStore.fpmDir();
    if (!QDir().mkpath(folder)) {
        throw PhpFpmError(PhpFpmError::fileSystemDomain(), EACCES,
                          QStringLiteral("Could not create the folder %1.").arg(folder));
    }
    const QString path = poolConfigPath(version, xdebug);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(poolConfig(version, xdebug).toUtf8());
        if (file.commit())
            return;
    }
    throw PhpFpmError(PhpFpmError::fileSystemDomain(), int(file.error()),
                      QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

QString PhpFpmManager::iniDirectory(PhpVersion version, const QString &name) const
{
    if (name.isEmpty() || name.contains(u'/') || name == u".." || name == u".")
        return {};
    const QString path = m_configStore.phpConfigDir() + u'/' + version.toString() + u'/' + name;
    QDir().mkpath(path);
    return path;
}

QString PhpFpmManager::confdIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("conf.d"));
}

QString PhpFpmManager::xdebugIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("xdebug"));
}

QString PhpFpmManager::spxIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("spx"));
}

QHash<PhpVersion, std::optional<QString>> &PhpFpmManager::scanCache(bool xdebug)
{
    return xdebug ? m_xdebugSystemScanDirectories : m_systemScanDirectories;
}

std::optional<QString> PhpFpmManager::systemScanDirectory(PhpVersion version, bool xdebug)
{
    auto &cache = scanCache(xdebug);
    if (const auto it = cache.constFind(version); it != cache.constEnd())
        return *it;
    const QString php = m_binary.phpBinaryPath(version);
    if (!isExecutableFile(php))
        return std::nullopt;
    std::optional<std::optional<QString>> value;
    try {
        value = scanDirectoryFrom(ProcessRunner::run(php, {QStringLiteral("--ini")}, {}, {}, 10.0,
                                                     ProcessRunner::defaultMaxOutputBytes));
    } catch (const ProcessLaunchError &) {
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    cache.insert(version, *value);
    return *value;
}

QCoro::Task<void> PhpFpmManager::cacheSystemScanDirectory(PhpVersion version, bool xdebug)
{
    if (scanCache(xdebug).contains(version))
        co_return;
    const QString php = m_binary.phpBinaryPath(version);
    if (!isExecutableFile(php))
        co_return;
    QPointer<PhpFpmManager> self(this);
    std::optional<std::optional<QString>> value;
    try {
        const QStringList arguments {QStringLiteral("--ini")};
        const ProcessResult result = co_await ProcessRunner::runAsync(
            php, arguments, {}, {}, 10.0, ProcessRunner::defaultMaxOutputBytes);
        value = scanDirectoryFrom(result);
    } catch (const ProcessLaunchError &) {
        co_return;
    }
    if (self && value)
        scanCache(xdebug).insert(version, *value);
}

std::optional<QString> PhpFpmManager::parseIniScanDirectory(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString marker = QStringLiteral("Scan for additional .ini files in:");
    const QStringList lines = output.split(lineBreak);
    for (const QString &line : lines) {
        qsizetype begin = 0;
        while (begin < line.size() && (line.at(begin) == u' ' || line.at(begin) == u'\t'))
            ++begin;
        if (!QStringView(line).mid(begin).startsWith(marker))
            continue;
        QString rest = line;
        rest.remove(marker);
        rest = rest.trimmed();
        if (rest.isEmpty() || rest == u"(none)")
            return std::nullopt;
        return rest;
    }
    return std::nullopt;
}

bool PhpFpmManager::iniLoadsXdebug(const QString &path)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s*zend_extension\\s*=.*xdebug"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return line.match(QString::fromUtf8(file.read(64 * 1024))).hasMatch();
}

QString PhpFpmManager::regularScanDirectory(PhpVersion version, const QString &system) const
{
    const QFileInfoList files
        = QDir(system).entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    QStringList kept;
    bool filtered = false;
    for (const QFileInfo &file : files) {
        if (iniLoadsXdebug(file.filePath()))
            filtered = true;
        else
            kept << file.fileName();
    }
    if (!filtered)
        return system;
    const QString copy = iniDirectory(version, QStringLiteral("system-conf.d"));
    QDir folder(copy);
    // Brought up to date in place, so that a php starting meanwhile still sees every file.
    for (const QFileInfo &link : folder.entryInfoList(QDir::Files | QDir::System)) {
        if (!kept.contains(link.fileName()) || link.symLinkTarget() != system + u'/' + link.fileName())
            QFile::remove(link.filePath());
    }
    for (const QString &name : std::as_const(kept)) {
        if (!QFileInfo(copy + u'/' + name).isSymLink())
            QFile::link(system + u'/' + name, copy + u'/' + name);
    }
    return copy;
}

QStringList PhpFpmManager::scanDirectories(PhpVersion version, bool xdebug)
{
    QStringList folders;
    if (const std::optional<QString> system = systemScanDirectory(version, xdebug);
        system && !system->isEmpty())
        folders << (xdebug ? *system : regularScanDirectory(version, *system));
    if (const QString confd = confdIniDirectory(version); !confd.isEmpty())
        folders << confd;
    return folders;
}

QMap<QString, QString> PhpFpmManager::debugEnvironment(PhpVersion version, bool xdebug,
                                                       const QString &extra)
{
    QStringList folders = scanDirectories(version, xdebug);
    if (const QString folder = iniDirectory(version, extra); !folder.isEmpty())
        folders << folder;
    return {{QStringLiteral("PHP_INI_SCAN_DIR"), folders.join(u':')}};
}

QMap<QString, QString> PhpFpmManager::spxEnvironment(PhpVersion version)
{
    return debugEnvironment(version, false, QStringLiteral("spx"));
}

QMap<QString, QString> PhpFpmManager::xdebugEnvironment(PhpVersion version)
{
    return debugEnvironment(version, true, QStringLiteral("xdebug"));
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

bool PhpFpmManager::isProcessAlive(qint64 pid)
{
    return ProcessInfo::isAliveAndNamed(pid, u"php-fpm");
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
    if (const std::optional<qint32> pid = readPid(pidFilePath(version, xdebug));
        pid && isProcessAlive(*pid))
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
    return {m_binary.phpFpmPath(version), poolConfigPath(version, xdebug),
            m_configStore.appSupportDir()};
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
    QPointer<PhpFpmManager> self(this);
    const QString variant = version.toString() + suffix(xdebug);
    const auto gone = [&variant] {
        return PhpFpmError(PhpFpmError::fpmDomain(), 2,
                           QStringLiteral("PHP %1 FPM start was abandoned.").arg(variant));
    };

    // The start below awaits; a second start of the same pool meanwhile would delete the
    // first one's pid file and socket and launch a competing master.
    const quint64 stopsBefore = m_stops.value(variant);
    while (m_starting.contains(variant)) {
        co_await QCoro::sleepFor(readinessPollInterval);
        if (!self)
            throw gone();
    }
    if (m_stops.value(variant) != stopsBefore)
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
    if (const std::optional<qint32> pid = readPid(pidFile); pid && isProcessAlive(*pid))
        co_return;
    // A master that was killed leaves its workers behind, still holding their connections.
    if (const std::optional<qint32> pid = readPid(pidFile); pid && *pid > 1) {
        const LeftoverProcesses::Identity identity = processIdentity(version, xdebug);
        const pid_t group = pid_t(*pid);
        QFuture<void> ended = QtConcurrent::run([identity, group] {
            const QList<pid_t> leftovers = LeftoverProcesses::inProcessGroup(group, identity);
            if (!leftovers.isEmpty())
                LeftoverProcesses::end(leftovers, 2s);
        });
        co_await std::move(ended);
        if (!self)
            throw gone();
    }

    forgetProcess(version, xdebug);
    removeRuntimeFiles(version, xdebug);

    const QString poolFile = poolConfigPath(version, xdebug);
    if (!fileExists(poolFile))
        writeConfig(version, xdebug);
    // php-fpm opens its logs before anything else and gives up when their folder is missing.
    QDir().mkpath(m_configStore.logDir());

    co_await cacheSystemScanDirectory(version, xdebug);
    if (!self)
        throw gone();
    const QMap<QString, QString> environment = xdebug
        ? debugEnvironment(version, true, QStringLiteral("xdebug"))
        : debugEnvironment(version, false, QStringLiteral("spx"));

    const QStringList testArguments
        = QStringList {QStringLiteral("--test"), QStringLiteral("--fpm-config"), poolFile}
        + rootArguments();
    const ProcessResult test = co_await ProcessRunner::runAsync(
        fpm, testArguments, environment, {}, 30.0, ProcessRunner::defaultMaxOutputBytes);
    if (!self)
        throw gone();
    if (test.exitCode != 0) {
        throw PhpFpmError(PhpFpmError::fpmDomain(), test.exitCode,
                          QStringLiteral("PHP %1 FPM configuration is invalid: %2")
                              .arg(variant, trimmedDetail(test)));
    }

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

    // Ready once both the pid file and the socket exist; php-fpm writes the pid file first.
    const QString socket = socketPath(version, xdebug);
    const QDeadlineTimer deadline(readinessTimeout);
    QPointer<PoolProcess> watched(process);
    while (watched && watched->state() != QProcess::NotRunning && !deadline.hasExpired()
           && !(fileExists(pidFile) && fileExists(socket))) {
        co_await QCoro::sleepFor(readinessPollInterval);
        if (!self)
            throw gone();
    }

    if (watched && watched->state() != QProcess::NotRunning) {
        if (!fileExists(socket))
            logDebug(QStringLiteral("PHP %1 FPM is still starting after two seconds").arg(variant));
        co_return;
    }
    if (const std::optional<qint32> pid = readPid(pidFile); pid && isProcessAlive(*pid))
        co_return;

    const QString printed = watched ? watched->standardErrorText() : QString();
    if (processMap(xdebug).value(version) == watched.data())
        forgetProcess(version, xdebug);
    QString message
        = QStringLiteral("PHP %1 FPM exited during startup. Check php%1-fpm-global.log.")
              .arg(variant);
    if (!printed.isEmpty())
        message += u'\n' + printed;
    logDebug(message);
    throw PhpFpmError(PhpFpmError::fpmDomain(), 2, message);
}

void PhpFpmManager::stop(PhpVersion version, bool xdebug)
{
    ++m_stops[version.toString() + suffix(xdebug)];
    auto *tracked = static_cast<PoolProcess *>(processMap(xdebug).value(version));
    const qint64 trackedPid = tracked ? tracked->launchedPid : 0;
    if (tracked && tracked->state() != QProcess::NotRunning)
        tracked->terminate();

    if (const std::optional<qint32> pid = readPid(pidFilePath(version, xdebug)); pid) {
        if ((!tracked || *pid != trackedPid) && isProcessAlive(*pid)) {
            ::kill(pid_t(*pid), SIGTERM);
        } else if (*pid > 1 && !isProcessAlive(*pid)) {
            // The master is gone and the pid file with it in a moment: its workers could not be
            // found any more.
            for (const pid_t worker :
                 LeftoverProcesses::inProcessGroup(pid_t(*pid), processIdentity(version, xdebug)))
                ::kill(worker, SIGTERM);
        }
    }

    forgetProcess(version, xdebug);
    removeRuntimeFiles(version, xdebug);
}

void PhpFpmManager::stopAll()
{
    const QList<PhpVersion> regular = m_processes.keys();
    for (const PhpVersion version : regular)
        stop(version, false);
    const QList<PhpVersion> debugger = m_xdebugProcesses.keys();
    for (const PhpVersion version : debugger)
        stop(version, true);
}

QCoro::Task<void> PhpFpmManager::ensureRunning(PhpVersion version)
{
    const QString php = m_binary.phpBinaryPath(version);
    if (php.isEmpty() || !fileExists(php))
        co_return;
    if (!isStopped(version))
        co_return;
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
    if (const std::optional<qint32> pid = readPid(pidFilePath(version, true));
        pid && isProcessAlive(*pid))
        co_return;
    writeConfig(version, true);
    co_await start(version, true);
}
