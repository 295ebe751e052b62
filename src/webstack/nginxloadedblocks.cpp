// SPDX-License-Identifier: GPL-3.0-or-later
// Which blocks nginx answers with: those it read at its last start or reload that took over, not
// those written since. A refused configuration is tried again as soon as the include folders
// change, so that mending the cause is enough.
#include "webstack/nginxmanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

namespace {

// A change of the folders comes as a burst of events (an editor writes, renames and deletes).
constexpr int retryDelayMilliseconds = 300;

QStringList includeFolders(const ConfigStore &config)
{
    return {config.nginxConfigDir() + QStringLiteral("/dozu.conf.d"), config.nginxSitesDir()};
}

} // namespace

QByteArray NginxManager::digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1);
}

QCoro::Task<NginxManager::BlockDigests> NginxManager::blocksOnDisk() const
{
    const QString sitesDir = m_config.nginxSitesDir();
    QFuture<BlockDigests> reading = QtConcurrent::run([sitesDir] {
        BlockDigests blocks;
        const QDir dir(sitesDir);
        const QStringList files
            = dir.entryList({QStringLiteral("*.conf")}, QDir::Files | QDir::Hidden);
        for (const QString &file : files) {
            QFile block(dir.filePath(file));
            if (block.open(QIODevice::ReadOnly))
                blocks.insert(file.chopped(5), digest(block.readAll()));
        }
        return blocks;
    });
    co_return co_await std::move(reading);
}

bool NginxManager::servesWrittenBlock(const QString &siteName) const
{
    if (!m_loadedBlocks || m_removedBlocks.contains(siteName))
        return false;
    const QByteArray loaded = m_loadedBlocks->value(siteName);
    if (loaded.isEmpty())
        return false;
    // A block rewritten since still leaves nginx answering with the one it read, until a reload
    // is refused: then the site waits for a configuration nginx does not take.
    const auto written = m_writtenBlocks.constFind(siteName);
    return written == m_writtenBlocks.cend() || *written == loaded || m_refusal.isEmpty();
}

void NginxManager::takeUpBlocks(BlockDigests blocks)
{
    m_loadedBlocks = std::move(blocks);
    if (!m_refusal.isEmpty())
        logDebug(QStringLiteral("nginx took up the configuration it had refused"));
    m_refusal.clear();
    delete std::exchange(m_mendWatch, nullptr);
    m_retryTimer.stop();
    Q_EMIT loadedBlocksChanged();
}

void NginxManager::forgetLoadedBlocks()
{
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
        try {
            co_await self->reloadIfRunning();
        } catch (const std::exception &) {
            // Still refused: the refusal says why, and the next change tries again.
        }
        if (self)
            self->m_retrying = false;
    }(QPointer<NginxManager>(this));
}
