// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "core/stackdaemons.h"
#include "platform/paths.h"
#include "platform/processinfo.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <csignal>
#include <exception>
#include <limits>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString viewLogs = QStringLiteral("View Logs");

QString trimmedOutput(const ProcessResult &result)
{
    const QString err = result.stdErr.trimmed();
    return err.isEmpty() ? result.stdOut.trimmed() : err;
}

// nginx's warnings that a server name is held by an earlier block on the same port (a user's
// own block of the include folder, read before the sites'), by lower-case name.
QHash<QString, QString> nameConflictsIn(const ProcessResult &result)
{
    static const QRegularExpression conflict(
        QStringLiteral("conflicting server name \"([^\"]+)\" on [^,]+, ignored"));
    QHash<QString, QString> conflicts;
    const QString output = result.stdErr + u'\n' + result.stdOut;
    const QStringList lines = output.split(u'\n');
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = conflict.match(line);
        if (match.hasMatch())
            conflicts.insert(match.captured(1).toLower(), match.captured(0));
    }
    return conflicts;
}

// The first error the master logged after `offset`, without its date and process: the cause
// ("bind() to ... failed"), where later lines follow from it ("still could not bind()"). Lines
// read "<date> <time> [emerg] <pid>#<tid>: <message>".
std::optional<QString> firstComplaint(const QString &errorLog, qint64 offset)
{
    static const QByteArray levels[] = {" [emerg] ", " [alert] ", " [crit] "};
    QFile log(errorLog);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(std::max<qint64>(0, offset)))
        return std::nullopt;
    for (const QByteArray &line : log.read(64 * 1024).split('\n')) {
        for (const QByteArray &level : levels) {
            const qsizetype at = line.indexOf(level);
            const qsizetype colon = at < 0 ? -1 : line.indexOf(": ", at);
            if (colon >= 0)
                return QString::fromUtf8(line.mid(colon + 2)).trimmed();
        }
    }
    return std::nullopt;
}

} // namespace

NginxManager::NginxManager(ConfigStore &config, BinaryManager &binary, UserDefaults &defaults,
                           PhpFpmManager &phpFpm, CertificateAuthorityManager &certificates,
                           ErrorPresenter &presenter, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_binary(binary)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
    , m_certificates(certificates)
    , m_presenter(presenter)
{
    m_writer.setMaxThreadCount(1);
}

NginxManager &NginxManager::shared()
{
    static NginxManager instance(ConfigStore::shared(), BinaryManager::shared(),
                                 UserDefaults::shared(), PhpFpmManager::shared(),
                                 CertificateAuthorityManager::shared(), ErrorPresenter::shared());
    return instance;
}

void NginxManager::setPoolRouting(PhpPoolRouting routing)
{
    m_poolRouting = std::move(routing);
}

PhpPoolRoute NginxManager::poolRoute(const Site &site) const
{
    return m_poolRouting.route ? m_poolRouting.route(site) : PhpPoolRoute();
}

qint64 NginxManager::httpListenPort(const AppConfig &config)
{
    return config.nginxPort > 1023 ? config.nginxPort : config.nginxPort + 8000;
}

qint64 NginxManager::httpsListenPort(const AppConfig &config)
{
    return config.nginxSslPort > 1023 ? config.nginxSslPort : config.nginxSslPort + 8000;
}

qint64 NginxManager::httpListenPort() const
{
    return httpListenPort(m_config.config());
}

qint64 NginxManager::httpsListenPort() const
{
    return httpsListenPort(m_config.config());
}

QString NginxManager::mainConfigPath() const
{
    return StackDaemons::nginxConfigPath(m_config);
}

QString NginxManager::fastcgiParamsPath() const
{
    return m_config.nginxConfigDir() + QStringLiteral("/fastcgi_params");
}

QString NginxManager::pidFilePath() const
{
    return pidFile().path;
}

OwnProcesses::PidFile NginxManager::pidFile() const
{
    return StackDaemons::nginx(m_config, m_binary);
}

QString NginxManager::tempDir() const
{
    return m_config.appSupportDir() + QStringLiteral("/nginx-temp");
}

QString NginxManager::siteConfigPath(const QString &siteName) const
{
    return m_config.nginxSitesDir() + u'/' + siteName + QStringLiteral(".conf");
}

QCoro::Task<void> NginxManager::writeSiteAndReload(Site site)
{
    const QPointer<NginxManager> self(this);
    co_await writeSiteConfig(site);
    if (self)
        co_await reload();
}

QCoro::Task<Site> NginxManager::setSecured(bool secured, Site site)
{
    if (site.isSecured == secured)
        co_return site;
    const Site previous = site;
    site.isSecured = secured;
    const QPointer<NginxManager> self(this);
    std::exception_ptr firstError;
    try {
        co_await writeSiteAndReload(site);
    } catch (...) {
        firstError = std::current_exception();
    }
    if (!firstError)
        co_return site;
    if (!self)
        std::rethrow_exception(firstError);
    try {
        co_await writeSiteAndReload(previous);
    } catch (...) {
        // The first failure is the one worth reporting.
    }
    std::rethrow_exception(firstError);
}

std::optional<qint32> NginxManager::readPid() const
{
    QFile file(pidFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    bool ok = false;
    const qint32 pid = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return pid;
}

std::optional<qint32> NginxManager::ownMasterPid() const
{
    const std::optional<qint32> pid = readPid();
    if (pid && OwnProcesses::isNamedBy(*pid, pidFile()))
        return pid;
    return std::nullopt;
}

bool NginxManager::isOwnProcess(qint64 pid) const
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max()
        && OwnProcesses::matches(pid_t(pid), processIdentity());
}

QMap<QString, QString> NginxManager::environment() const
{
    if (!m_binary.nginxPath().startsWith(m_binary.binDir() + u'/'))
        return {};
    return {{QStringLiteral("LD_LIBRARY_PATH"), m_binary.binDir() + QStringLiteral("/lib")}};
}

QStringList NginxManager::commandArguments(const QStringList &extra) const
{
    QStringList arguments {QStringLiteral("-p"), m_config.appSupportDir() + u'/',
                           QStringLiteral("-e"), errorLogPath()};
    arguments << extra << QStringLiteral("-c") << mainConfigPath();
    return arguments;
}

void NginxManager::setLastReloadError(const std::optional<QString> &error)
{
    if (m_lastReloadError == error)
        return;
    m_lastReloadError = error;
    Q_EMIT lastReloadErrorChanged();
}

QCoro::Task<ProcessResult> NginxManager::runConfigTest(QString configPath)
{
    QStringList arguments = commandArguments({QStringLiteral("-t")});
    arguments.last() = configPath;
    const ProcessResult result = co_await ProcessRunner::runAsync(
        m_binary.nginxPath(), arguments, environment(), {}, testTimeoutSeconds);
    co_return result;
}

void NginxManager::reportFailedTest(const ProcessResult &result)
{
    const QString output = trimmedOutput(result);
    // A retry after a change of the folders that meets the same complaint says nothing new.
    const bool sameAgain = m_retrying && output.section(u'\n', 0, 0).trimmed() == m_refusal;
    setLastReloadError(output.isEmpty() ? std::nullopt : std::optional<QString>(output));
    setRefusal(output);
    const QString message
        = m_lastReloadError.value_or(QStringLiteral("Nginx config syntax test failed"));
    if (!sameAgain)
        m_presenter.showError(QStringLiteral("Nginx Syntax Test Failed"), message, viewLogs);
    throw NginxError(NginxError::errorDomain, result.exitCode, message);
}

QCoro::Task<void> NginxManager::testConfig()
{
    const QPointer<NginxManager> self(this);
    const FolderHold hold = co_await FolderTurn {this};
    const ProcessResult result = co_await runConfigTest(mainConfigPath());
    if (self && result.exitCode != 0)
        reportFailedTest(result);
}

LeftoverProcesses::Identity NginxManager::processIdentity() const
{
    return pidFile().identity;
}

QCoro::Task<void> NginxManager::endLeftovers(std::optional<qint32> pid)
{
    const LeftoverProcesses::Identity identity = processIdentity();
    const QList<quint16> ports = {quint16(httpListenPort()), quint16(httpsListenPort())};
    const pid_t group = pid.value_or(0);
    QFuture<QList<pid_t>> work = QtConcurrent::run([identity, ports, group] {
        QList<pid_t> found = LeftoverProcesses::inProcessGroup(group, identity);
        for (const pid_t holder : LeftoverProcesses::holdingPorts(ports, identity)) {
            if (!found.contains(holder))
                found << holder;
        }
        if (!found.isEmpty())
            LeftoverProcesses::end(found, identity, std::chrono::seconds(2));
        return found;
    });
    const QList<pid_t> ended = co_await std::move(work);
    if (ended.isEmpty())
        co_return;
    QStringList pids;
    for (const pid_t leftover : ended)
        pids << QString::number(leftover);
    logDebug(QStringLiteral("Ended nginx processes left from an earlier run: ")
             + pids.join(QStringLiteral(", ")));
}

QCoro::Task<void> NginxManager::start()
{
    co_await heldThenChecked([this] { return startHeld(); });
}

QCoro::Task<void> NginxManager::heldThenChecked(std::function<QCoro::Task<void>()> step)
{
    const QPointer<NginxManager> self(this);
    const FolderHold hold = co_await FolderTurn {this};
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    // The step may have started or ended nginx, whether it failed or not.
    if (self)
        checkRunning();
    if (failure)
        std::rethrow_exception(failure);
}

bool NginxManager::checkRunning()
{
    const std::optional<qint32> pid = ownMasterPid();
    const bool running = pid.has_value();
    watchMaster(pid.value_or(0));
    setObservedRunning(running);
    // Found running with no start or reload of this process to say what it serves: asked.
    if (*m_observedRunning && !m_loadedBlocks && m_looksUnderWay == 0)
        learnLoadedBlocksInBackground();
    return *m_observedRunning;
}

void NginxManager::watchMaster(qint32 pid)
{
    if (pid == m_watchedMaster)
        return;
    // Let go of from the event loop: the look that ends the watch may run inside its signal.
    if (m_masterWatch) {
        m_masterWatch->setEnabled(false);
        m_masterWatch->deleteLater();
        m_masterWatch = nullptr;
    }
    m_watchedMaster = 0;
    if (pid <= 0)
        return;
    // nginx is no child of ours: its end is told by a descriptor of the process, which turns
    // readable when it exits. Without one (an old kernel) the health pass finds it.
    int fd = -1;
#ifdef SYS_pidfd_open
    fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_watchedMaster = pid;
    m_masterWatch = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_masterWatch, &QObject::destroyed, [fd] { ::close(fd); });
    connect(m_masterWatch, &QSocketNotifier::activated, this, [this] {
        m_masterWatch->setEnabled(false);
        const qint32 master = m_watchedMaster;
        if (checkRunning())
            return;
        // The workers of a master that was killed go on answering with what it had read until
        // a start ends them: they are ended now, not at the restart.
        [](QPointer<NginxManager> self, qint32 pid) -> QCoro::Task<void> {
            co_await self->endLeftovers(pid);
        }(QPointer<NginxManager>(this), master);
    });
}

void NginxManager::setObservedRunning(bool running)
{
    // A master that went away took what it had read with it.
    if (!running)
        forgetLoadedBlocks();
    if (m_observedRunning == running)
        return;
    m_observedRunning = running;
    Q_EMIT observedRunningChanged();
}

QCoro::Task<void> NginxManager::startHeld()
{
    // A manager destroyed while a program runs (the application quitting) is not touched again.
    const QPointer<NginxManager> self(this);
    std::optional<qint32> pid;
    if (QFileInfo::exists(pidFilePath())) {
        pid = readPid();
        if (ownMasterPid()) {
            // One left running by an earlier run serves what that run wrote, or an older
            // configuration it kept when a reload was refused: it is asked which.
            if (!m_loadedBlocks)
                co_await learnLoadedBlocks();
            co_return;
        }
    }
    // A master that was killed leaves its workers behind, still holding the ports and serving
    // the old configuration: no start could bind until they are gone.
    co_await endLeftovers(pid);
    if (!self)
        co_return;
    QFile::remove(pidFilePath());
    // nginx reads and checks its whole configuration before it binds a port or detaches, as its
    // configuration test does, and exits when it refuses it: a start that succeeds needs no test
    // run of its own. One that fails is tested, which tells a refused configuration from any
    // other failure and sets aside the blocks that keep the rest from starting; then the rest
    // is started.
    ProcessResult result = co_await runStartCommand();
    if (!self)
        co_return;
    if (result.exitCode != 0) {
        const bool setAside = co_await testConfigSettingAsideBrokenBlocks();
        if (!self)
            co_return;
        if (setAside) {
            result = co_await runStartCommand();
            if (!self)
                co_return;
        }
    }
    // The listening sockets are opened before nginx detaches, so a start that
    // cannot bind fails here with nginx's own message.
    if (result.exitCode == 0) {
        co_await waitForPidFile();
        if (!self)
            co_return;
        tookOver();
        m_nameConflicts = nameConflictsIn(result);
        co_await learnLoadedBlocks();
        co_return;
    }
    const QString output = trimmedOutput(result);
    throw NginxError(NginxError::errorDomain, result.exitCode,
                     output.isEmpty() ? QStringLiteral("Nginx failed to start") : output);
}

QCoro::Task<ProcessResult> NginxManager::runStartCommand()
{
    const ProcessResult result = co_await ProcessRunner::runAsync(
        m_binary.nginxPath(), commandArguments({}), environment(), {}, startTimeoutSeconds);
    co_return result;
}

QCoro::Task<void> NginxManager::waitForPidFile()
{
    // The command returns once the master has detached; the master writes its pid file a
    // moment later. A reload in that moment would find no master and start a second one,
    // which cannot bind, while the first keeps serving the configuration it started with.
    const QPointer<NginxManager> self(this);
    const QDeadlineTimer deadline(pidFileWaitMilliseconds);
    while (!deadline.hasExpired()) {
        if (ownMasterPid())
            co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(pidFilePollMilliseconds));
        if (!self)
            co_return;
    }
}

QCoro::Task<void> NginxManager::reload()
{
    if (!QFileInfo::exists(m_binary.nginxPath()))
        co_return;
    // Held until the new workers answer: a block taken away while the master reads the
    // configuration again would make it keep the old one. It may start a stopped nginx.
    co_await heldThenChecked([this] { return reloadHeld(true); });
}

QCoro::Task<void> NginxManager::reloadIfRunning()
{
    if (!QFileInfo::exists(m_binary.nginxPath()))
        co_return;
    // Asked in the folder's turn: a start under way holds the folder until its pid file is
    // written, so it is waited for rather than taken for a stopped nginx.
    const FolderHold hold = co_await FolderTurn {this};
    if (!ownMasterPid())
        co_return;
    co_await reloadHeld(false);
}

QCoro::Task<void> NginxManager::reloadHeld(bool startWhenStopped)
{
    const QPointer<NginxManager> self(this);
    QElapsedTimer tested;
    tested.start();
    const ProcessResult test = co_await runConfigTest(mainConfigPath());
    if (!self)
        co_return;
    if (test.exitCode != 0)
        reportFailedTest(test);
    const auto testTime = std::chrono::milliseconds(tested.elapsed());

    const std::optional<qint32> pid = ownMasterPid();
    if (!pid) {
        if (startWhenStopped
            && m_defaults.value(QStringLiteral("hasCompletedOnboarding"), false).toBool())
            co_await startHeld();
        if (self)
            setLastReloadError(std::nullopt);
        co_return;
    }

    // What answers until the reload has taken over.
    const pid_t master = pid_t(*pid);
    QFuture<QList<pid_t>> listing
        = QtConcurrent::run([master] { return ProcessInfo::children(master); });
    const QList<pid_t> before = co_await std::move(listing);
    if (!self)
        co_return;
    const qint64 errorLogSize = QFileInfo(errorLogPath()).size();

    // Signalled here rather than through nginx's own "-s reload", which would signal whatever
    // process the pid file names: the master was found to be ours, and is looked at once more
    // right before, since it may have ended while its workers were listed.
    if (!OwnProcesses::signal(master, processIdentity(), SIGHUP)) {
        QFile::remove(pidFilePath());
        if (startWhenStopped)
            co_await startHeld();
        if (self)
            setLastReloadError(std::nullopt);
        co_return;
    }
    co_await waitForNewWorkers(master, before, errorLogSize,
                               std::chrono::milliseconds(takeUpWaitMilliseconds) + 4 * testTime);
    if (!self)
        co_return;
    setLastReloadError(std::nullopt);
    tookOver();
    m_nameConflicts = nameConflictsIn(test);
    co_await learnLoadedBlocks();
}

QCoro::Task<void> NginxManager::waitForNewWorkers(pid_t master, QList<pid_t> before,
                                                  qint64 errorLogSize,
                                                  std::chrono::milliseconds limit)
{
    struct Workers
    {
        bool masterAlive = false;
        bool newStarted = false;
        bool oldAccepting = false;
    };
    const QPointer<NginxManager> self(this);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QFuture<Workers> look = QtConcurrent::run([master, before, identity = processIdentity()] {
            Workers workers;
            workers.masterAlive = OwnProcesses::matches(master, identity);
            const QList<pid_t> now = ProcessInfo::children(master);
            workers.newStarted = std::any_of(now.cbegin(), now.cend(),
                                             [&](pid_t child) { return !before.contains(child); });
            QList<pid_t> old;
            for (const pid_t child : now) {
                if (before.contains(child))
                    old << child;
            }
            workers.oldAccepting = !ProcessInfo::listening(old).isEmpty();
            return workers;
        });
        const Workers workers = co_await std::move(look);
        if (!self)
            co_return;
        // A master stopped meanwhile leaves nothing that answers with an old configuration.
        if (!workers.masterAlive || (workers.newStarted && !workers.oldAccepting))
            co_return;
        if (waited.elapsed() >= limit.count())
            reportNotTakenUp(int(waited.elapsed()), errorLogSize);
        co_await QCoro::sleepFor(std::chrono::milliseconds(takeUpPollMilliseconds));
        if (!self)
            co_return;
    }
}

void NginxManager::reportNotTakenUp(int waitedMilliseconds, qint64 errorLogSize)
{
    const std::optional<QString> reason = firstComplaint(errorLogPath(), errorLogSize);
    QString message = QStringLiteral("nginx did not take up the new configuration within %1 s")
                          .arg(double(waitedMilliseconds) / 1000.0, 0, 'f', 1);
    message += reason ? QStringLiteral(": ") + *reason
                      : QStringLiteral("; its old workers still answer.");
    setLastReloadError(message);
    setRefusal(message);
    m_presenter.showError(QStringLiteral("Nginx Reload Error"), message, viewLogs);
    throw NginxError(NginxError::errorDomain, NginxError::notTakenUpCode, message);
}

QString NginxManager::errorLogPath() const
{
    return m_config.logDir() + QStringLiteral("/nginx-error.log");
}

void NginxManager::stop()
{
    const std::optional<qint32> pid = readPid();
    if (const std::optional<OwnProcesses::Held> master = OwnProcesses::holdNamed(pidFile())) {
        master->signal(SIGTERM);
    } else if (pid && *pid > 1) {
        // The master is gone; its workers may not be, and with the pid file gone they could
        // only be found by their sockets.
        const LeftoverProcesses::Identity identity = processIdentity();
        for (const pid_t worker : LeftoverProcesses::inProcessGroup(*pid, identity))
            OwnProcesses::signal(worker, identity, SIGTERM);
    }
    QFile::remove(pidFilePath());
    watchMaster(0);
    // Stopped on purpose: what a running nginx refused to take up is no reason it is down, and a
    // start tests the configuration again.
    if (!m_refusal.isEmpty()) {
        tookOver();
        Q_EMIT loadedBlocksChanged();
    }
    setObservedRunning(false);
}
