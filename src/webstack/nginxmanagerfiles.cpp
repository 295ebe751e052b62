// SPDX-License-Identifier: GPL-3.0-or-later
// The files nginx reads: the main configuration and the sites' server blocks, written in place
// or, for many at once, on a worker thread, and taken away only while nginx does not read them.
#include "webstack/nginxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filecontent.h"
#include "core/filelogger.h"
#include "platform/paths.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// An alias is written by hand and may carry a login ("root:pw@db"), whose password may itself
// hold "@": the log shows only what follows the last "@".
QString loggedAlias(const QString &alias)
{
    const qsizetype at = alias.lastIndexOf(u'@');
    return at < 0 ? alias : QStringLiteral("[REDACTED]@") + alias.mid(at + 1);
}

// Longest stretch the blocks of many sites are prepared on the main thread before the event
// loop gets its turn: seeing to the pools is a few checks of files and processes per site.
constexpr qint64 sliceMilliseconds = 8;

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

void writeAtomically(const QString &path, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (FileContent::holds(path, bytes))
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit()) {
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

bool NginxManager::isRunningAsRoot()
{
    return ::geteuid() == 0;
}

NginxManager::MainConfigFiles NginxManager::mainConfigFiles() const
{
    MainConfigFiles files;
    NginxConfig::MainConfig &main = files.config;
    main.workers = m_config.config().nginxWorkers;
    main.httpPort = httpListenPort();
    main.httpsPort = httpsListenPort();
    main.appSupportDir = m_config.appSupportDir();
    main.logDir = m_config.logDir();
    main.nginxConfigDir = m_config.nginxConfigDir();
    main.nginxSitesDir = m_config.nginxSitesDir();
    main.tempDir = tempDir();
    main.mimeTypesPath = m_binary.mimeTypesPath();
    if (isRunningAsRoot())
        main.workerUser = QStringLiteral("root");
    const PhpFpmManager::RequestLimits &limits = m_phpFpm.requestLimits();
    main.requestBodyMegabytes = limits.bodyMegabytes;
    main.requestSeconds = limits.seconds;
    const QString certificate = m_certificates.certificatePath(defaultCertificateName());
    const QString key = m_certificates.keyPath(defaultCertificateName());
    if (QFileInfo::exists(certificate) && QFileInfo::exists(key)) {
        main.defaultCertificatePath = certificate;
        main.defaultKeyPath = key;
    }
    files.path = mainConfigPath();
    files.fastcgiParamsPath = fastcgiParamsPath();
    return files;
}

void NginxManager::writeMainConfigFiles(const MainConfigFiles &files, qsizetype &bucketSize)
{
    NginxConfig::MainConfig main = files.config;
    PlatformPaths::ensurePrivateFolder(main.appSupportDir);
    QDir().mkpath(main.nginxConfigDir + QStringLiteral("/dozu.conf.d"));
    QDir().mkpath(main.tempDir);
    // nginx opens the error log named on its command line before it reads the
    // configuration. Its logs hold every query string, so they are made private
    // before nginx creates them readable by all.
    PlatformPaths::ensurePrivateFolder(main.logDir);
    for (const char *log : {"/nginx-access.log", "/nginx-error.log"})
        PlatformPaths::ensurePrivateFile(main.logDir + QLatin1String(log));

    // Sized for the names of the blocks on disk; writeSiteConfig() grows it when a block needs
    // more.
    const QDir sites(main.nginxSitesDir);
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

    if (!QDir().mkpath(main.nginxConfigDir)) {
        throw NginxError(QStringLiteral("QFileDevice"), int(QFileDevice::OpenError),
                         main.nginxConfigDir + QStringLiteral(": cannot create folder"));
    }
    writeAtomically(files.path, NginxConfig::mainConfig(main));
    bucketSize = NginxConfig::ServerNameHash::forNames(main.longestServerName, main.serverNameCount)
                     .bucketSize;
    writeAtomically(files.fastcgiParamsPath, NginxConfig::fastcgiParams());
}

void NginxManager::writeMainConfig()
{
    writeMainConfigFiles(mainConfigFiles(), m_serverNameBucketSize);
}

QCoro::Task<void> NginxManager::writeMainConfigAsync()
{
    const QPointer<NginxManager> self(this);
    const MainConfigFiles files = mainConfigFiles();
    const qsizetype bucketSize = m_serverNameBucketSize;
    QFuture<WrittenBlocks> work = QtConcurrent::run(&m_writer, [files, bucketSize] {
        WrittenBlocks written;
        qsizetype reached = bucketSize;
        try {
            writeMainConfigFiles(files, reached);
        } catch (...) {
            written.failure = std::current_exception();
        }
        if (reached != bucketSize)
            written.bucketSize = reached;
        return written;
    });
    const WrittenBlocks written = co_await std::move(work);
    if (!self)
        co_return;
    publishWrittenBlocks({}, written);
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
    const QString suffix = u'.' + config.tld;
    QStringList names {site.domain(config)};
    for (const QString &alias : site.aliases) {
        const QString lower = alias.toLower();
        const QString label = lower.chopped(std::min(lower.size(), suffix.size()));
        if (lower.endsWith(suffix) && label != site.name.toLower() && m_siteNames.contains(label)) {
            // nginx only warns about a name two blocks claim, and answers with whichever
            // block it read first.
            logDebug(QStringLiteral("Skipping alias ") + loggedAlias(alias) + QStringLiteral(" of ")
                     + site.name + QStringLiteral(": it is the domain of the site ") + label);
        } else if (lower.endsWith(suffix) && alias.size() > suffix.size()) {
            names << alias;
        } else {
            logDebug(QStringLiteral("Skipping alias ") + loggedAlias(alias) + QStringLiteral(" of ")
                     + site.name + QStringLiteral(": only names under ") + suffix
                     + QStringLiteral(" are served locally"));
        }
    }
    return names;
}

QCoro::Task<NginxManager::PendingBlock> NginxManager::prepareSiteBlock(Site site)
{
    if (const QString reason = m_unservedSites.value(site.name); !reason.isEmpty())
        throw NginxError(NginxError::errorDomain, NginxError::notServedCode, reason);
    const PhpVersion version = site.phpVersion;
    const QPointer<NginxManager> self(this);
    const auto ended = [] {
        return NginxError(NginxError::errorDomain, NginxError::endedCode,
                          QStringLiteral("The web server's settings are no longer kept."));
    };
    bool debugPool = false;
    if (poolRoute(site).debuggerPool) {
        std::optional<QString> failure;
        try {
            co_await m_phpFpm.ensureDebugRunning(version);
            debugPool = true;
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (!self)
            throw ended();
        if (failure && m_poolRouting.debuggerPoolUnavailable)
            m_poolRouting.debuggerPoolUnavailable(site, *failure);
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
        if (!self)
            throw ended();
    }

    PendingBlock pending;
    pending.siteName = site.name;
    pending.sitePath = site.path;
    pending.path = siteConfigPath(site.name);
    pending.debuggerPool = debugPool;
    NginxConfig::SiteBlock &block = pending.block;
    block.socketPath = m_phpFpm.socketPath(version, debugPool);
    block.httpPort = httpListenPort();
    block.httpsPort = httpsListenPort();
    block.probeSecret = probeSecret();
    block.hostNames = hostNames(site);
    for (const QString &name : std::as_const(block.hostNames)) {
        if (!isValidHostname(name) || !isSafeFileName(site.name)) {
            throw NginxError(NginxError::errorDomain, NginxError::invalidHostnameCode,
                             QStringLiteral("Invalid site hostname or alias."));
        }
    }
    // Asked again: the trigger mode may have changed while the pool came up.
    block.withTrigger = debugPool && poolRoute(site).autoTrigger;

    const QString domain = block.hostNames.constFirst();
    if (site.isSecured) {
        QDir().mkpath(m_certificates.sslDirectory());
        // openssl checks an existing certificate in two runs and makes a new one in three:
        // off the main thread. The catch-all's certificate comes with the first secured site
        // (the local root exists from then on), checked once a run unless it went missing.
        const bool withDefault = !m_defaultCertificateChecked
            || !QFileInfo::exists(m_certificates.certificatePath(defaultCertificateName()));
        QFuture<std::exception_ptr> made
            = m_certificates.generateSiteCertificateInBackground(domain, block.hostNames.mid(1));
        const std::exception_ptr failure = co_await std::move(made);
        if (!self)
            throw ended();
        if (failure)
            std::rethrow_exception(failure);
        if (withDefault) {
            QFuture<std::exception_ptr> madeDefault
                = m_certificates.generateSiteCertificateInBackground(defaultCertificateName(), {});
            const std::exception_ptr defaultFailure = co_await std::move(madeDefault);
            if (!self)
                throw ended();
            if (!defaultFailure) {
                m_defaultCertificateChecked = true;
            } else {
                // The site is served all the same; only a handshake that names no server is
                // refused, as before.
                QString why = QStringLiteral("unknown error");
                try {
                    std::rethrow_exception(defaultFailure);
                } catch (const std::exception &e) {
                    why = errorText(e);
                } catch (...) {
                }
                logDebug(QStringLiteral("No certificate for handshakes without a server name: ")
                         + why);
            }
        }
        block.secured = true;
        block.certificatePath = m_certificates.certificatePath(domain);
        block.keyPath = m_certificates.keyPath(domain);
    }
    co_return pending;
}

NginxManager::WrittenBlocks NginxManager::writeBlocks(const QList<PendingBlock> &blocks,
                                                      const QString &sitesDir,
                                                      const MainConfigFiles &mainConfig,
                                                      qsizetype bucketSize)
{
    WrittenBlocks written;
    qsizetype reached = bucketSize;
    try {
        if (!QDir().mkpath(sitesDir)) {
            throw NginxError(QStringLiteral("QFileDevice"), int(QFileDevice::OpenError),
                             sitesDir + QStringLiteral(": cannot create folder"));
        }
        bool anySecured = false;
        for (const PendingBlock &pending : blocks) {
            NginxConfig::SiteBlock block = pending.block;
            anySecured = anySecured || block.secured;
            const QString publicDir = pending.sitePath + QStringLiteral("/public");
            block.root = QFileInfo(publicDir).isDir() ? publicDir : pending.sitePath;
            while (block.root.size() > 1 && block.root.endsWith(u'/'))
                block.root.chop(1);
            const QString text = NginxConfig::siteConfig(block);
            writeAtomically(pending.path, text);
            // A new block is a new chance: the next start tests it again.
            QFile::remove(pending.path + setAsideSuffix());
            written.digests << NginxConfig::blockFingerprint(text);
            ++written.count;

            // A name longer than the main configuration's server-name hash holds would fail
            // the whole configuration: size it again for this block's names.
            qsizetype longest = 0;
            for (const QString &name : std::as_const(block.hostNames))
                longest = std::max(longest, name.size());
            if (NginxConfig::ServerNameHash::forNames(longest, 0).bucketSize > reached
                && QFileInfo::exists(mainConfig.path))
                writeMainConfigFiles(mainConfig, reached);
        }
        // The catch-all's certificate may have come with these blocks: the main configuration
        // takes it up (and stays as it is when it already has).
        if (anySecured && !mainConfig.config.defaultCertificatePath.isEmpty()
            && QFileInfo::exists(mainConfig.path))
            writeMainConfigFiles(mainConfig, reached);
    } catch (...) {
        written.failure = std::current_exception();
    }
    if (reached != bucketSize)
        written.bucketSize = reached;
    return written;
}

void NginxManager::publishWrittenBlocks(const QList<PendingBlock> &blocks,
                                        const WrittenBlocks &written)
{
    bool changed = false;
    for (qsizetype i = 0; i < written.count; ++i) {
        forgetRefusedBlock(blocks.at(i).siteName);
        const PendingBlock &block = blocks.at(i);
        if (block.debuggerPool)
            m_debuggerPoolBlocks.insert(block.siteName);
        else
            m_debuggerPoolBlocks.remove(block.siteName);
        changed = noteWrittenBlock(block.siteName, written.digests.at(i)) || changed;
    }
    // Once for the whole batch: each signal has every site judged again.
    if (changed)
        Q_EMIT loadedBlocksChanged();
    if (written.bucketSize)
        m_serverNameBucketSize = *written.bucketSize;
    if (written.failure)
        std::rethrow_exception(written.failure);
}

QCoro::Task<void> NginxManager::writeSiteConfig(Site site)
{
    const QPointer<NginxManager> self(this);
    auto prepare = prepareSiteBlock(std::move(site));
    PendingBlock pending = co_await std::move(prepare);
    if (!self)
        co_return;
    keepBlock(pending.path);
    // One file is written in place: a thread would cost more than it saves.
    const QList<PendingBlock> blocks(1, std::move(pending));
    publishWrittenBlocks(
        blocks,
        writeBlocks(blocks, m_config.nginxSitesDir(), mainConfigFiles(), m_serverNameBucketSize));
}

QCoro::Task<void> NginxManager::writeSiteConfigs(QList<Site> sites)
{
    const QPointer<NginxManager> self(this);
    QList<PendingBlock> blocks;
    std::exception_ptr failure;
    QElapsedTimer slice;
    slice.start();
    for (Site &site : sites) {
        const QString name = site.name;
        try {
            auto prepare = prepareSiteBlock(std::move(site));
            blocks.append(co_await std::move(prepare));
        } catch (const NginxError &e) {
            // A folder whose name is no host name (or an alias that is none) is the site's own
            // matter: it must not keep every other site, and the settings, from being applied.
            if (e.domain() == NginxError::errorDomain
                && (e.code() == NginxError::invalidHostnameCode
                    || e.code() == NginxError::notServedCode))
                logDebug(QStringLiteral("No server block for ") + name + QStringLiteral(": ")
                         + errorText(e));
            else
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            break;
        if (slice.elapsed() >= sliceMilliseconds) {
            co_await QCoro::sleepFor(0ms);
            if (!self)
                co_return;
            slice.restart();
        }
    }
    if (!blocks.isEmpty()) {
        for (const PendingBlock &block : std::as_const(blocks))
            keepBlock(block.path);
        const QString sitesDir = m_config.nginxSitesDir();
        const MainConfigFiles mainConfig = mainConfigFiles();
        const qsizetype bucketSize = m_serverNameBucketSize;
        QFuture<WrittenBlocks> work
            = QtConcurrent::run(&m_writer, [blocks, sitesDir, mainConfig, bucketSize] {
                  return writeBlocks(blocks, sitesDir, mainConfig, bucketSize);
              });
        const WrittenBlocks written = co_await std::move(work);
        if (!self)
            co_return;
        publishWrittenBlocks(blocks, written);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void NginxManager::removeSiteConfig(const Site &site)
{
    if (!isSafeFileName(site.name))
        return;
    removeWhenFree({siteConfigPath(site.name), {}});
    removeWhenFree({siteConfigPath(site.name) + setAsideSuffix(), {}});
    forgetRefusedBlock(site.name);
    noteRemovedBlock(site.name);
}

void NginxManager::removeStrayBlock(const QString &fileName)
{
    if (!isSafeFileName(fileName))
        return;
    removeWhenFree({m_config.nginxSitesDir() + u'/' + fileName,
                    QStringLiteral("Removed the server block ") + fileName
                        + QStringLiteral(", which belongs to no served site")});
    if (fileName.endsWith(QStringLiteral(".conf")))
        noteRemovedBlock(fileName.chopped(5));
}

void NginxManager::removeWhenFree(const PendingRemoval &removal)
{
    const auto samePath = [&](const PendingRemoval &other) {
        return other.path == removal.path;
    };
    if (std::none_of(m_pendingRemovals.cbegin(), m_pendingRemovals.cend(), samePath))
        m_pendingRemovals.append(removal);
    if (!m_folderHeld)
        removePending();
}

void NginxManager::removePending()
{
    for (const PendingRemoval &removal : std::exchange(m_pendingRemovals, {})) {
        if (QFile::remove(removal.path) && !removal.logLine.isEmpty())
            logDebug(removal.logLine);
    }
}

void NginxManager::keepBlock(const QString &path)
{
    m_pendingRemovals.removeIf([&](const PendingRemoval &removal) { return removal.path == path; });
}

NginxManager::FolderHold::FolderHold(NginxManager *manager)
    : m_manager(manager)
{ }

NginxManager::FolderHold::FolderHold(FolderHold &&other) noexcept
    : m_manager(std::exchange(other.m_manager, nullptr))
{ }

NginxManager::FolderHold::~FolderHold()
{
    if (m_manager)
        m_manager->releaseFolder();
}

bool NginxManager::FolderTurn::await_ready() const noexcept
{
    if (manager->m_folderHeld)
        return false;
    manager->m_folderHeld = true;
    return true;
}

void NginxManager::FolderTurn::await_suspend(std::coroutine_handle<> waiting)
{
    manager->m_folderWaiters.append(waiting);
}

NginxManager::FolderHold NginxManager::FolderTurn::await_resume() const
{
    // Removals asked for before this turn came must not be read back by it.
    manager->removePending();
    return FolderHold(manager);
}

void NginxManager::releaseFolder()
{
    removePending();
    if (m_folderWaiters.isEmpty()) {
        m_folderHeld = false;
        return;
    }
    // The folder passes straight to the next in line, which goes on from the event loop rather
    // than inside the frame of the one letting go.
    const std::coroutine_handle<> next = m_folderWaiters.takeFirst();
    QTimer::singleShot(0, this, [next] { next.resume(); });
}
