// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "debugging/xdebugmanager.h"
#include "platform/paths.h"
#include "platform/processinfo.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxconfig.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <csignal>
#include <exception>
#include <limits>

#include <unistd.h>

namespace {

const QString viewLogs = QStringLiteral("View Logs");

QString trimmedOutput(const ProcessResult &result)
{
    const QString err = result.stdErr.trimmed();
    return err.isEmpty() ? result.stdOut.trimmed() : err;
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

void writeAtomically(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        throw NginxError(QStringLiteral("QFileDevice"), int(file.error()),
                         path + QStringLiteral(": ") + file.errorString());
    }
}

// A site name becomes a file name: it must stay one.
bool isSafeFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

} // namespace

NginxManager::NginxManager(ConfigStore &config, BinaryManager &binary, UserDefaults &defaults,
                           PhpFpmManager &phpFpm, XdebugManager &xdebug,
                           CertificateAuthorityManager &certificates, ErrorPresenter &presenter,
                           QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_binary(binary)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
    , m_xdebug(xdebug)
    , m_certificates(certificates)
    , m_presenter(presenter)
{ }

NginxManager &NginxManager::shared()
{
    static NginxManager instance(ConfigStore::shared(), BinaryManager::shared(),
                                 UserDefaults::shared(), PhpFpmManager::shared(),
                                 XdebugManager::shared(), CertificateAuthorityManager::shared(),
                                 ErrorPresenter::shared());
    return instance;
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
    return m_config.nginxConfigDir() + QStringLiteral("/dozu.conf");
}

QString NginxManager::fastcgiParamsPath() const
{
    return m_config.nginxConfigDir() + QStringLiteral("/fastcgi_params");
}

QString NginxManager::pidFilePath() const
{
    return m_config.appSupportDir() + QStringLiteral("/nginx.pid");
}

QString NginxManager::tempDir() const
{
    return m_config.appSupportDir() + QStringLiteral("/nginx-temp");
}

QString NginxManager::siteConfigPath(const QString &siteName) const
{
    return m_config.nginxSitesDir() + u'/' + siteName + QStringLiteral(".conf");
}

bool NginxManager::isRunningAsRoot()
{
    return ::geteuid() == 0;
}

void NginxManager::writeMainConfig()
{
    m_config.ensureAppSupportDir();
    QDir().mkpath(m_config.nginxConfigDir() + QStringLiteral("/dozu.conf.d"));
    QDir().mkpath(tempDir());
    // nginx opens the error log named on its command line before it reads the
    // configuration. Its logs hold every query string, so they are made private
    // before nginx creates them readable by all.
    PlatformPaths::ensurePrivateFolder(m_config.logDir());
    for (const char *log : {"/nginx-access.log", "/nginx-error.log"})
        PlatformPaths::ensurePrivateFile(m_config.logDir() + QLatin1String(log));

    NginxConfig::MainConfig main;
    main.workers = m_config.config().nginxWorkers;
    main.httpPort = httpListenPort();
    main.httpsPort = httpsListenPort();
    // Sized for the names of the blocks on disk; writeSiteConfig() grows it when a block needs
    // more.
    const QDir sites(m_config.nginxSitesDir());
    const QStringList blocks = sites.entryList({QStringLiteral("*.conf")}, QDir::Files);
    for (const QString &block : blocks) {
        QFile file(sites.filePath(block));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList names = NginxConfig::serverNames(QString::fromUtf8(file.readAll()));
        main.serverNameCount += names.size();
        for (const QString &name : names)
            main.longestServerName = std::max(main.longestServerName, name.size());
    }
    main.appSupportDir = m_config.appSupportDir();
    main.logDir = m_config.logDir();
    main.nginxConfigDir = m_config.nginxConfigDir();
    main.nginxSitesDir = m_config.nginxSitesDir();
    main.tempDir = tempDir();
    main.mimeTypesPath = m_binary.mimeTypesPath();
    if (isRunningAsRoot())
        main.workerUser = QStringLiteral("root");

    if (!QDir().mkpath(m_config.nginxConfigDir())) {
        throw NginxError(QStringLiteral("QFileDevice"), int(QFileDevice::OpenError),
                         m_config.nginxConfigDir() + QStringLiteral(": cannot create folder"));
    }
    writeAtomically(mainConfigPath(), NginxConfig::mainConfig(main));
    m_serverNameBucketSize
        = NginxConfig::ServerNameHash::forNames(main.longestServerName, main.serverNameCount)
              .bucketSize;
    writeAtomically(fastcgiParamsPath(), NginxConfig::fastcgiParams());
}

void NginxManager::setSiteNames(const QStringList &names)
{
    m_siteNames.clear();
    for (const QString &name : names)
        m_siteNames.insert(name.toLower());
}

bool NginxManager::isValidHostname(const QString &name)
{
    return NginxConfig::isValidHostname(name);
}

QStringList NginxManager::hostNames(const Site &site) const
{
    const AppConfig &config = m_config.config();
    const QString suffix
        = u'.' + AppConfig::normalizedTLD(config.tld).value_or(config.tld.trimmed().toLower());
    QStringList names {site.domain(config)};
    for (const QString &alias : site.aliases) {
        const QString lower = alias.toLower();
        const QString label = lower.chopped(std::min(lower.size(), suffix.size()));
        if (lower.endsWith(suffix) && label != site.name.toLower() && m_siteNames.contains(label)) {
            // nginx only warns about a name two blocks claim, and answers with whichever
            // block it read first.
            logDebug(QStringLiteral("Skipping alias ") + alias + QStringLiteral(" of ") + site.name
                     + QStringLiteral(": it is the domain of the site ") + label);
        } else if (lower.endsWith(suffix) && alias.size() > suffix.size()) {
            names << alias;
        } else {
            logDebug(QStringLiteral("Skipping alias ") + alias + QStringLiteral(" of ") + site.name
                     + QStringLiteral(": only names under ") + suffix
                     + QStringLiteral(" are served locally"));
        }
    }
    return names;
}

QCoro::Task<void> NginxManager::writeSiteConfig(Site site)
{
    const PhpVersion version = site.phpVersion;
    bool debugPool = false;
    if (m_xdebug.routesToDebuggerPool(site)) {
        std::optional<QString> failure;
        try {
            co_await m_phpFpm.ensureDebugRunning(version);
            debugPool = true;
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (failure)
            m_xdebug.recordRuntimeFallback(*failure, site);
    }
    if (!debugPool) {
        // A pool that does not start still gets its block: the site answers as
        // soon as the pool comes up.
        try {
            co_await m_phpFpm.ensureRunning(version);
        } catch (const std::exception &e) {
            logDebug(QStringLiteral("PHP-FPM ") + version.toString()
                     + QStringLiteral(" not started for ") + site.name + QStringLiteral(": ")
                     + errorText(e));
        }
    }

    if (!QDir().mkpath(m_config.nginxSitesDir())) {
        throw NginxError(QStringLiteral("QFileDevice"), int(QFileDevice::OpenError),
                         m_config.nginxSitesDir() + QStringLiteral(": cannot create folder"));
    }

    NginxConfig::SiteBlock block;
    block.socketPath = m_phpFpm.socketPath(version, debugPool);
    const QString publicDir = site.path + QStringLiteral("/public");
    block.root = QFileInfo(publicDir).isDir() ? publicDir : site.path;
    while (block.root.size() > 1 && block.root.endsWith(u'/'))
        block.root.chop(1);
    block.httpPort = httpListenPort();
    block.httpsPort = httpsListenPort();
    block.hostNames = hostNames(site);
    for (const QString &name : std::as_const(block.hostNames)) {
        if (!isValidHostname(name) || !isSafeFileName(site.name)) {
            throw NginxError(NginxError::errorDomain, NginxError::invalidHostnameCode,
                             QStringLiteral("Invalid site hostname or alias."));
        }
    }
    block.withTrigger = debugPool && m_xdebug.autoTriggerApplies(site);

    const QString domain = block.hostNames.constFirst();
    if (site.isSecured) {
        QDir().mkpath(m_certificates.sslDirectory());
        // openssl checks an existing certificate in two runs and makes a new one in three:
        // off the main thread.
        CertificateAuthorityManager *certificates = &m_certificates;
        const QStringList aliases = block.hostNames.mid(1);
        QFuture<std::exception_ptr> made
            = QtConcurrent::run([certificates, domain, aliases]() -> std::exception_ptr {
                  try {
                      certificates->generateSiteCertificate(domain, aliases);
                      return {};
                  } catch (...) {
                      return std::current_exception();
                  }
              });
        const std::exception_ptr failure = co_await std::move(made);
        if (failure)
            std::rethrow_exception(failure);
        block.secured = true;
        block.certificatePath = m_certificates.certificatePath(domain);
        block.keyPath = m_certificates.keyPath(domain);
    }
    writeAtomically(siteConfigPath(site.name), NginxConfig::siteConfig(block));
    // A new block is a new chance: the next start tests it again.
    QFile::remove(siteConfigPath(site.name) + setAsideSuffix());
    forgetRefusedBlock(site.name);

    // A name longer than the main configuration's server-name hash holds would fail the whole
    // configuration: size it again for this block's names.
    qsizetype longest = 0;
    for (const QString &name : std::as_const(block.hostNames))
        longest = std::max(longest, name.size());
    if (NginxConfig::ServerNameHash::forNames(longest, 0).bucketSize > m_serverNameBucketSize
        && QFileInfo::exists(mainConfigPath()))
        writeMainConfig();
}

QCoro::Task<void> NginxManager::writeSiteAndReload(Site site)
{
    co_await writeSiteConfig(site);
    co_await reload();
}

QCoro::Task<Site> NginxManager::setSecured(bool secured, Site site)
{
    if (site.isSecured == secured)
        co_return site;
    const Site previous = site;
    site.isSecured = secured;
    std::exception_ptr firstError;
    try {
        co_await writeSiteAndReload(site);
    } catch (...) {
        firstError = std::current_exception();
    }
    if (!firstError)
        co_return site;
    try {
        co_await writeSiteAndReload(previous);
    } catch (...) {
        // The first failure is the one worth reporting.
    }
    std::rethrow_exception(firstError);
}

void NginxManager::removeSiteConfig(const Site &site)
{
    if (!isSafeFileName(site.name))
        return;
    QFile::remove(siteConfigPath(site.name));
    QFile::remove(siteConfigPath(site.name) + setAsideSuffix());
    forgetRefusedBlock(site.name);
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

bool NginxManager::isRunning(qint64 pid)
{
    return ProcessInfo::isAliveAndNamed(pid, u"nginx");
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
                           QStringLiteral("-e"),
                           m_config.logDir() + QStringLiteral("/nginx-error.log")};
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
    setLastReloadError(output.isEmpty() ? std::nullopt : std::optional<QString>(output));
    const QString message
        = m_lastReloadError.value_or(QStringLiteral("Nginx config syntax test failed"));
    m_presenter.showError(QStringLiteral("Nginx Syntax Test Failed"), message, viewLogs);
    throw NginxError(NginxError::errorDomain, result.exitCode, message);
}

QCoro::Task<void> NginxManager::testConfig()
{
    const ProcessResult result = co_await runConfigTest(mainConfigPath());
    if (result.exitCode != 0)
        reportFailedTest(result);
}

LeftoverProcesses::Identity NginxManager::processIdentity() const
{
    return {m_binary.nginxPath(), mainConfigPath(), m_config.appSupportDir()};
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
            LeftoverProcesses::end(found, std::chrono::seconds(2));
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
    std::optional<qint32> pid;
    if (QFileInfo::exists(pidFilePath())) {
        pid = readPid();
        if (pid && isRunning(*pid))
            co_return;
    }
    // A master that was killed leaves its workers behind, still holding the ports and serving
    // the old configuration: no start could bind until they are gone.
    co_await endLeftovers(pid);
    QFile::remove(pidFilePath());
    co_await testConfigSettingAsideBrokenBlocks();
    const QStringList arguments = commandArguments({});
    const ProcessResult result = co_await ProcessRunner::runAsync(
        m_binary.nginxPath(), arguments, environment(), {}, startTimeoutSeconds);
    // The listening sockets are opened before nginx detaches, so a start that
    // cannot bind fails here with nginx's own message.
    if (result.exitCode == 0) {
        co_await waitForPidFile();
        co_return;
    }
    const QString output = trimmedOutput(result);
    throw NginxError(NginxError::errorDomain, result.exitCode,
                     output.isEmpty() ? QStringLiteral("Nginx failed to start") : output);
}

QCoro::Task<void> NginxManager::waitForPidFile()
{
    // The command returns once the master has detached; the master writes its pid file a
    // moment later. A reload in that moment would find no master and start a second one,
    // which cannot bind, while the first keeps serving the configuration it started with.
    const QPointer<NginxManager> self(this);
    for (int waited = 0; waited < pidFileWaitMilliseconds; waited += pidFilePollMilliseconds) {
        const std::optional<qint32> pid = readPid();
        if (pid && isRunning(*pid))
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
    co_await testConfig();

    const std::optional<qint32> pid = readPid();
    if (!pid || !isRunning(*pid)) {
        if (m_defaults.value(QStringLiteral("hasCompletedOnboarding"), false).toBool())
            co_await start();
        setLastReloadError(std::nullopt);
        co_return;
    }

    const QStringList arguments
        = commandArguments({QStringLiteral("-s"), QStringLiteral("reload")});
    const ProcessResult result = co_await ProcessRunner::runAsync(
        m_binary.nginxPath(), arguments, environment(), {}, reloadTimeoutSeconds);
    if (result.exitCode == 0) {
        setLastReloadError(std::nullopt);
        co_return;
    }
    const QString output = trimmedOutput(result);
    if (output.contains(QStringLiteral("invalid PID"))
        || output.contains(QStringLiteral("No such process"))
        || output.contains(QStringLiteral("kill() failed"))) {
        QFile::remove(pidFilePath());
        co_await start();
        setLastReloadError(std::nullopt);
        co_return;
    }
    setLastReloadError(output.isEmpty() ? std::nullopt : std::optional<QString>(output));
    const QString message = m_lastReloadError.value_or(QStringLiteral("nginx reload failed"));
    m_presenter.showError(QStringLiteral("Nginx Reload Error"), message, viewLogs);
    throw NginxError(NginxError::errorDomain, result.exitCode, message);
}

void NginxManager::stop()
{
    const std::optional<qint32> pid = readPid();
    if (pid && isRunning(*pid)) {
        ::kill(pid_t(*pid), SIGTERM);
    } else if (pid && *pid > 1) {
        // The master is gone; its workers may not be, and with the pid file gone they could
        // only be found by their sockets.
        for (const pid_t worker : LeftoverProcesses::inProcessGroup(*pid, processIdentity()))
            ::kill(worker, SIGTERM);
    }
    QFile::remove(pidFilePath());
}
