// SPDX-License-Identifier: GPL-3.0-or-later
// Which blocks nginx answers with, asked of nginx itself after every start and reload that took
// over, and whenever it is found running without this process knowing what it serves (a launch
// beside an nginx an earlier run left). A refused configuration is tried again as soon as the
// include folders change, so that mending the cause is enough.
#include "webstack/nginxmanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/hostname.h"
#include "webstack/nginxblockprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace {

// A change of the folders comes as a burst of events (an editor writes, renames and deletes).
constexpr int retryDelayMilliseconds = 300;

QStringList includeFolders(const ConfigStore &config)
{
    return {config.nginxConfigDir() + QStringLiteral("/dozu.conf.d"), config.nginxSitesDir()};
}

} // namespace

QHash<QString, QString> NginxManager::blockHostsOnDisk(const QString &sitesDir)
{
    QHash<QString, QString> hosts;
    const QDir dir(sitesDir);
    const QStringList files = dir.entryList({QStringLiteral("*.conf")}, QDir::Files | QDir::Hidden);
    for (const QString &file : files) {
        QFile block(dir.filePath(file));
        if (!block.open(QIODevice::ReadOnly))
            continue;
        // The domain comes first; a file that names no host name (not one of ours) is not asked.
        const QString host
            = NginxConfig::serverNames(QString::fromUtf8(block.readAll())).value(0);
        if (HostName::isValid(host))
            hosts.insert(file.chopped(5), host);
    }
    return hosts;
}

QByteArray NginxManager::probeSecret()
{
    if (!m_probeSecret.isEmpty())
        return m_probeSecret;
    const QString path = m_config.appSupportDir() + QStringLiteral("/block-probe.key");
    QFile kept(path);
    if (kept.open(QIODevice::ReadOnly)) {
        const QByteArray text = kept.read(probeSecretBytes * 2 + 1).trimmed();
        if (text.size() == probeSecretBytes * 2
            && std::all_of(text.cbegin(), text.cend(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               })) {
            m_probeSecret = text;
            return m_probeSecret;
        }
    }
    QByteArray bytes(probeSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          probeSecretBytes / 4);
    m_probeSecret = bytes.toHex();
    // Kept, so that the blocks written now are still known as ours at the next launch; one that
    // cannot be kept still keys this run's blocks.
    QDir().mkpath(m_config.appSupportDir());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_probeSecret + '\n') < 0 || !file.commit())
        logDebug(QStringLiteral("The block probe's secret could not be kept in ") + path);
    else
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return m_probeSecret;
}

void NginxManager::setLoadedBlocksReader(LoadedBlocksReader reader)
{
    m_loadedBlocksReader = std::move(reader);
}

QCoro::Task<void> NginxManager::learnLoadedBlocks()
{
    const QPointer<NginxManager> self(this);
    const quint64 generation = ++m_learnGeneration;
    ++m_looksUnderWay;
    const QString sitesDir = m_config.nginxSitesDir();
    const auto port = quint16(httpListenPort());
    const LoadedBlocksReader reader = m_loadedBlocksReader;
    QFuture<BlockDigests> asking = QtConcurrent::run([sitesDir, port, reader] {
        const QHash<QString, QString> hosts = blockHostsOnDisk(sitesDir);
        if (reader)
            return reader(hosts, port);
        const QHash<QString, QByteArray> answers
            = NginxBlockProbe::ask(port, hosts.values(), probeLimit);
        BlockDigests blocks;
        for (auto it = hosts.cbegin(); it != hosts.cend(); ++it)
            blocks.insert(it.key(), answers.value(it.value()));
        return blocks;
    });
    BlockDigests answered = co_await std::move(asking);
    if (self)
        --m_looksUnderWay;
    // A newer look (after a reload that came meanwhile), or an nginx gone since, decides.
    if (!self || generation != m_learnGeneration)
        co_return;
    m_loadedBlocks = std::move(answered);
    Q_EMIT loadedBlocksChanged();
}

QCoro::Task<std::optional<bool>> NginxManager::reachesThrough(quint16 port) const
{
    const QString sitesDir = m_config.nginxSitesDir();
    const auto listenPort = quint16(httpListenPort());
    QFuture<std::optional<bool>> asking
        = QtConcurrent::run([sitesDir, listenPort, port]() -> std::optional<bool> {
              QStringList hosts = blockHostsOnDisk(sitesDir).values();
              hosts.sort();
              // One block nginx answers with is enough; a few are asked in case the first ones
              // were written after nginx last read its folder.
              hosts = hosts.mid(0, 8);
              const QHash<QString, QByteArray> direct
                  = NginxBlockProbe::ask(listenPort, hosts, routeProbeLimit);
              for (const QString &host : std::as_const(hosts)) {
                  const QByteArray fingerprint = direct.value(host);
                  if (fingerprint.isEmpty())
                      continue;
                  return NginxBlockProbe::ask(port, {host}, routeProbeLimit).value(host)
                      == fingerprint;
              }
              return std::nullopt;
          });
    co_return co_await std::move(asking);
}

void NginxManager::learnLoadedBlocksInBackground()
{
    [](NginxManager *manager) -> QCoro::Task<void> {
        co_await manager->learnLoadedBlocks();
    }(this);
}

bool NginxManager::servesWrittenBlock(const QString &siteName) const
{
    if (!m_loadedBlocks || m_removedBlocks.contains(siteName))
        return false;
    // A block rewritten since, whether its reload is due or was refused, leaves nginx answering
    // with the one it read: the site is served all the same.
    return !m_loadedBlocks->value(siteName).isEmpty();
}

void NginxManager::tookOver()
{
    if (!m_refusal.isEmpty())
        logDebug(QStringLiteral("nginx took up the configuration it had refused"));
    m_refusal.clear();
    delete std::exchange(m_mendWatch, nullptr);
    m_retryTimer.stop();
}

void NginxManager::forgetLoadedBlocks()
{
    // A look under way speaks of a master that is gone.
    ++m_learnGeneration;
    if (!m_loadedBlocks)
        return;
    m_loadedBlocks.reset();
    Q_EMIT loadedBlocksChanged();
}

bool NginxManager::noteWrittenBlock(const QString &siteName, const QByteArray &digest)
{
    const bool removed = m_removedBlocks.remove(siteName);
    if (!removed && m_writtenBlocks.value(siteName) == digest)
        return false;
    m_writtenBlocks.insert(siteName, digest);
    return true;
}

void NginxManager::noteRemovedBlock(const QString &siteName)
{
    m_writtenBlocks.remove(siteName);
    if (m_removedBlocks.contains(siteName))
        return;
    m_removedBlocks.insert(siteName);
    Q_EMIT loadedBlocksChanged();
}

void NginxManager::setRefusal(const QString &output)
{
    // nginx's complaint, without the "configuration file ... test failed" line after it.
    QString complaint = output.section(u'\n', 0, 0).trimmed();
    if (complaint.isEmpty())
        complaint = QStringLiteral("nginx kept its earlier configuration");
    if (complaint != m_refusal) {
        m_refusal = complaint;
        Q_EMIT loadedBlocksChanged();
    }
    watchForMend();
}

void NginxManager::watchForMend()
{
    if (!m_mendWatch) {
        m_mendWatch = new QFileSystemWatcher(this);
        m_retryTimer.setSingleShot(true);
        m_retryTimer.setInterval(retryDelayMilliseconds);
        connect(&m_retryTimer, &QTimer::timeout, this, &NginxManager::retryRefusedReload,
                Qt::UniqueConnection);
        const auto changed = [this] {
            m_retryTimer.start();
        };
        connect(m_mendWatch, &QFileSystemWatcher::directoryChanged, this, changed);
        connect(m_mendWatch, &QFileSystemWatcher::fileChanged, this, changed);
    }
    // A file edited in place changes no folder: each file is watched besides.
    QStringList paths;
    for (const QString &folder : includeFolders(m_config)) {
        paths << folder;
        const QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden))
            paths << dir.filePath(file);
    }
    // The file nginx names in its complaint may lie anywhere an include led it ("... in
    // /path/file.conf:3"): it is watched too, and its folder for an editor that replaces it.
    static const QRegularExpression named(QStringLiteral(" in (/.+):\\d+$"));
    if (const QRegularExpressionMatch match = named.match(m_refusal); match.hasMatch()) {
        const QFileInfo file(match.captured(1));
        if (file.exists())
            paths << file.absoluteFilePath();
        if (file.absoluteDir().exists())
            paths << file.absolutePath();
    }
    const QStringList watched = m_mendWatch->files() + m_mendWatch->directories();
    QStringList added;
    for (const QString &path : std::as_const(paths)) {
        if (!watched.contains(path))
            added << path;
    }
    if (!added.isEmpty())
        m_mendWatch->addPaths(added);
}

void NginxManager::retryRefusedReload()
{
    if (m_refusal.isEmpty())
        return;
    // Files that came meanwhile are watched too, for a mend that follows this retry.
    watchForMend();
    [](QPointer<NginxManager> self) -> QCoro::Task<void> {
        self->m_retrying = true;
        bool mendedWhileStopped = false;
        try {
            if (self->checkRunning()) {
                co_await self->reloadIfRunning();
            } else {
                // A start it refused: once the configuration passes, whoever asked for the start
                // may ask again.
                co_await self->testConfig();
                mendedWhileStopped = true;
            }
        } catch (const std::exception &) {
            // Still refused: the refusal says why, and the next change tries again.
        }
        if (!self)
            co_return;
        self->m_retrying = false;
        if (mendedWhileStopped && !self->checkRunning()) {
            self->tookOver();
            Q_EMIT self->loadedBlocksChanged();
            Q_EMIT self->refusalMendedWhileStopped();
        }
    }(QPointer<NginxManager>(this));
}
