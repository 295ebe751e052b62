// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

// Where a detected Node.js runtime comes from, in the order runtimes are listed.
enum class NodeVersionSource { calvora, dozu, nvm, fnm, volta, homebrew, system, other };

namespace NodeVersionSources {
QList<NodeVersionSource> all();
// "Calvora", "Laravel Dozu", "nvm", "fnm", "Volta", "Homebrew", "System", "Other".
QString displayName(NodeVersionSource source);
} // namespace NodeVersionSources

// One detected runtime.
struct NodeVersion
{
    // Three dot-separated numbers, without a leading "v".
    QString version;
    bool isInstalled = true;
    bool isActive = false;
    QString executablePath;
    NodeVersionSource source = NodeVersionSource::other;

    // The source's display name, ":" and the executable path.
    QString id() const;
    friend bool operator==(const NodeVersion &, const NodeVersion &) = default;
};

// The Node.js runtimes found on the machine and the one active for new terminal sessions. So
// far it only holds and publishes them: the detection, the release index and the activation
// arrive with the Node.js provisioning; until then a refresh finds what was published before.
// Main thread only.
class NodeManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    explicit NodeManager(QObject *parent = nullptr);
    static NodeManager &shared();

    const QList<NodeVersion> &installedVersions() const { return m_installedVersions; }
    bool isScanning() const { return m_isScanning; }
    // The text of the last failed operation; none while nothing failed.
    const std::optional<QString> &failure() const { return m_failure; }

    // What a detection publishes.
    void setInstalledVersions(const QList<NodeVersion> &versions);
    void setScanning(bool scanning);

    // A new detection; isScanning is true while it runs. Never fails towards the caller.
    QCoro::Task<void> refresh();
    // Loads the official release index. Never fails towards the caller.
    QCoro::Task<void> loadReleases();
    // Makes the runtime of this version (three numbers, no "v") the active one.
    void activate(const QString &version);

Q_SIGNALS:
    void installedVersionsChanged();
    void isScanningChanged();
    void failureChanged();

private:
    void setFailure(const std::optional<QString> &failure);

    QList<NodeVersion> m_installedVersions;
    bool m_isScanning = false;
    std::optional<QString> m_failure;
};
