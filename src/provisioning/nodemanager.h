// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/nodedetection.h"
#include "provisioning/noderelease.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class ConfigStore;
class Downloader;
class ErrorPresenter;
class UserDefaults;

// What the Node.js manager is doing, or how its last operation ended.
class NodeManagerState
{
public:
    enum class Kind { idle, installing, removing, succeeded, failed, loadingReleases };

    static NodeManagerState idle() { return {Kind::idle, {}, {}}; }
    static NodeManagerState loadingReleases() { return {Kind::loadingReleases, {}, {}}; }
    static NodeManagerState installing(const QString &version, const QString &message)
    {
        return {Kind::installing, version, message};
    }
    static NodeManagerState removing(const QString &version)
    {
        return {Kind::removing, version, {}};
    }
    static NodeManagerState succeeded(const QString &message)
    {
        return {Kind::succeeded, {}, message};
    }
    static NodeManagerState failed(const QString &message) { return {Kind::failed, {}, message}; }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // An install, a removal or an index load runs: none of the three starts then.
    bool isBusy() const
    {
        return m_kind == Kind::installing || m_kind == Kind::removing
            || m_kind == Kind::loadingReleases;
    }
    // The version being installed or removed.
    QString version() const { return m_version; }
    // The install's current step, or the outcome's text.
    QString message() const { return m_message; }

    friend bool operator==(const NodeManagerState &, const NodeManagerState &) = default;

private:
    NodeManagerState(Kind kind, QString version, QString message)
        : m_kind(kind)
        , m_version(std::move(version))
        , m_message(std::move(message))
    { }

    Kind m_kind;
    QString m_version;
    QString m_message;
};

// Everything Calvora knows and does about Node.js: the runtimes on the machine and the one new
// terminal sessions use, the installable official releases, verified installs into bin/node/<v>,
// activation through a marked block in the shell start-up files, and removal of its own installs
// to the Trash. Operations report through state() (installs also through toasts) and never throw.
// Main thread only.
class NodeManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    static constexpr double probeTimeoutSeconds = 10.0;

    // When the first detection runs: at construction, or once startDetection() is called (the
    // application leaves it until its first window is drawn). Until it ends the manager is
    // scanning: no runtime found yet does not mean there is none.
    enum class Detection { atOnce, whenStarted };

    // Creates the managed root and starts one refresh.
    NodeManager(ConfigStore &config, UserDefaults &defaults, ErrorPresenter &presenter,
                QObject *parent = nullptr);
    NodeManager(ConfigStore &config, UserDefaults &defaults, ErrorPresenter &presenter,
                Detection detection, QObject *parent = nullptr);
    ~NodeManager() override;
    // Detects when started.
    static NodeManager &shared();

    // Starts the first detection unless one has run or runs.
    void startDetection();

    static QString activeVersionStorageKey();
    static QString activeExternalPathStorageKey();

    // bin/node: one folder per installed version.
    QString managedRoot() const { return m_managedRoot; }
    // The official distribution server ("https://nodejs.org"); a malformed address makes index
    // loads and installs fail with a message.
    QString distributionServer() const { return m_distributionServer; }
    void setDistributionServer(const QString &address) { m_distributionServer = address; }
    // The processor whose archives are installed (QSysInfo's name by default).
    void setProcessor(const QString &processor) { m_processor = processor; }
    // How long one `node -v` of a detection may take.
    void setProbeTimeout(double seconds) { m_probeTimeout = seconds; }

    const QList<NodeVersion> &installedVersions() const { return m_installedVersions; }
    const QList<NodeRelease> &availableReleases() const { return m_availableReleases; }
    const std::optional<QString> &activeVersion() const { return m_activeVersion; }
    const std::optional<QString> &activeExecutablePath() const { return m_activeExecutablePath; }
    const NodeManagerState &state() const { return m_state; }
    bool isScanning() const { return m_isScanning; }
    // The text of the state when the last operation failed; none otherwise.
    std::optional<QString> failure() const;
    // The user closed the status: the state goes back to idle.
    void dismissState() { setState(NodeManagerState::idle()); }

    QList<NodeVersion> managedVersions() const;
    QList<NodeVersion> externalVersions() const;
    static std::optional<QString> normalizedVersion(const QString &text)
    {
        return NodeDetection::normalizedVersion(text);
    }

    // What a detection publishes (also for views tested on states of their own).
    void setInstalledVersions(const QList<NodeVersion> &versions);
    void setScanning(bool scanning);

    // A new detection; isScanning is true while it runs. Overlapping refreshes each publish,
    // the last to end wins.
    QCoro::Task<void> refresh();

    // Loads the release index and keeps the releases for this processor from major 18 on.
    QCoro::Task<void> loadReleases();
    // The newest release of each major version, majors newest first.
    QList<NodeRelease> latestReleasePerMajor() const;
    // Downloads, verifies and unpacks one release into the managed root (with or without "v").
    QCoro::Task<void> install(QString version);

    // The managed version of that text, else the outside runtime of that version.
    void activate(const QString &version);
    void activateManaged(const QString &version);
    // An outside runtime, or none for the normal system search path (the block is removed).
    void useExternal(const std::optional<NodeVersion> &entry);
    // Moves one of Calvora's installs to the Trash; the active one and outside runtimes are
    // refused.
    QCoro::Task<void> remove(NodeVersion entry);

Q_SIGNALS:
    void installedVersionsChanged();
    void availableReleasesChanged();
    void activeVersionChanged();
    void stateChanged();
    void isScanningChanged();
    void failureChanged();

private:
    void setState(const NodeManagerState &state);
    void setActive(const std::optional<QString> &version, const std::optional<QString> &path);
    void startRefresh();
    // The server address with `path`; throws a message when the address is malformed.
    QUrl serverUrl(const QString &path) const;
    QCoro::Task<void> runInstall(QString version);

    ConfigStore &m_config;
    UserDefaults &m_defaults;
    ErrorPresenter &m_presenter;
    Downloader *m_downloader = nullptr;
    QString m_managedRoot;
    QString m_distributionServer;
    QString m_processor;
    double m_probeTimeout = probeTimeoutSeconds;

    QList<NodeVersion> m_installedVersions;
    QList<NodeRelease> m_availableReleases;
    std::optional<QString> m_activeVersion;
    std::optional<QString> m_activeExecutablePath;
    NodeManagerState m_state = NodeManagerState::idle();
    bool m_isScanning = false;
    bool m_detectionStarted = false;
};
