// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/nodemanager.h"

#include "core/filelogger.h"
#include "core/mainthread.h"

#include <algorithm>

namespace NodeVersionSources {

QList<NodeVersionSource> all()
{
    return {NodeVersionSource::calvora, NodeVersionSource::dozu,     NodeVersionSource::nvm,
            NodeVersionSource::fnm,     NodeVersionSource::volta,    NodeVersionSource::homebrew,
            NodeVersionSource::system,  NodeVersionSource::other};
}

QString displayName(NodeVersionSource source)
{
    switch (source) {
    case NodeVersionSource::calvora:
        return QStringLiteral("Calvora");
    case NodeVersionSource::dozu:
        return QStringLiteral("Laravel Dozu");
    case NodeVersionSource::nvm:
        return QStringLiteral("nvm");
    case NodeVersionSource::fnm:
        return QStringLiteral("fnm");
    case NodeVersionSource::volta:
        return QStringLiteral("Volta");
    case NodeVersionSource::homebrew:
        return QStringLiteral("Homebrew");
    case NodeVersionSource::system:
        return QStringLiteral("System");
    case NodeVersionSource::other:
        return QStringLiteral("Other");
    }
    return {};
}

} // namespace NodeVersionSources

QString NodeVersion::id() const
{
    return NodeVersionSources::displayName(source) + u':' + executablePath;
}

NodeManager::NodeManager(QObject *parent)
    : QObject(parent)
{ }

NodeManager &NodeManager::shared()
{
    static NodeManager *instance = adoptedByMainThread(new NodeManager);
    return *instance;
}

void NodeManager::setInstalledVersions(const QList<NodeVersion> &versions)
{
    if (versions == m_installedVersions)
        return;
    m_installedVersions = versions;
    Q_EMIT installedVersionsChanged();
}

void NodeManager::setScanning(bool scanning)
{
    if (scanning == m_isScanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void NodeManager::setFailure(const std::optional<QString> &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    Q_EMIT failureChanged();
}

QCoro::Task<void> NodeManager::refresh()
{
    setScanning(true);
    // No detection of its own yet: what was published stays.
    setScanning(false);
    co_return;
}

QCoro::Task<void> NodeManager::loadReleases()
{
    co_return;
}

void NodeManager::activate(const QString &version)
{
    const bool known = std::any_of(m_installedVersions.cbegin(), m_installedVersions.cend(),
                                   [&version](const NodeVersion &entry) {
                                       return entry.version == version;
                                   });
    if (!known) {
        setFailure(QStringLiteral("Node.js v") + version + QStringLiteral(" is not installed."));
        return;
    }
    setFailure(std::nullopt);
    logDebug(QStringLiteral("Activating Node.js v") + version
             + QStringLiteral(" is not available in this build yet."));
}
