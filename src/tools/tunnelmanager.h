// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class BinaryManager;
class ConfigStore;
class QTimer;
class TunnelInstance;
struct Site;

// The public tunnel of one site, as the sharing card shows it.
class TunnelState
{
public:
    enum class Kind { active, failed, stopped, starting };

    TunnelState() = default;
    static TunnelState active(const QString &publicUrl) { return {Kind::active, publicUrl}; }
    static TunnelState failed(const QString &error) { return {Kind::failed, error}; }
    static TunnelState stopped() { return {Kind::stopped, {}}; }
    static TunnelState starting() { return {Kind::starting, {}}; }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // The public address of an active tunnel; empty otherwise.
    QString publicUrl() const { return m_kind == Kind::active ? m_text : QString(); }
    // The message of a failed one; empty otherwise.
    QString error() const { return m_kind == Kind::failed ? m_text : QString(); }

    friend bool operator==(const TunnelState &, const TunnelState &) = default;

private:
    TunnelState(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    { }

    Kind m_kind = Kind::stopped;
    QString m_text;
};

// Shares local sites on the internet through quick tunnels: one cloudflared child per site,
// forwarding a public address to nginx's plain HTTP port with the site's domain as the Host
// header. Publishes one state per site; the address is read from cloudflared's output, and a
// start that shows none within the start-up time-out is ended.
//
// Main-thread confined. Children are started from the main thread and asked to end with the
// application (the kernel's parent-death signal follows the thread that forked), so a tunnel
// never keeps exposing a site after the application is gone.
class TunnelManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultStartupTimeoutMs = 30'000;

    TunnelManager(ConfigStore &config, BinaryManager &binaries, QObject *parent = nullptr);
    ~TunnelManager() override;
    static TunnelManager &shared();

    // Tests shorten the start-up watchdog; the message keeps naming whole seconds.
    void setStartupTimeoutMs(int milliseconds) { m_startupTimeoutMs = milliseconds; }

    const QHash<QUuid, TunnelState> &tunnelStates() const { return m_tunnelStates; }
    // stopped for a site without an entry.
    TunnelState tunnelState(const QUuid &siteId) const;

    // Does nothing while the site's tunnel is starting or active. `port` is the local port the
    // tunnel forwards to (nginx's plain HTTP listen port).
    void startTunnel(const Site &site, qint64 port);
    void stopTunnel(const QUuid &siteId);
    // A site that is no longer served would only hand the public an error page: its tunnel, if
    // one runs or starts, is stopped and the reason logged.
    void stopTunnelOfUnservedSite(const Site &site);
    // Cancels pending tunnel starts and ends every tunnel process. Reports nothing.
    void stopAllTunnels();

    // The first quick-tunnel address in one line of cloudflared's output, if any.
    static QString publicAddressIn(const QString &line);

Q_SIGNALS:
    void tunnelStatesChanged(const QUuid &siteId);

private:
    void setState(const QUuid &siteId, const TunnelState &state);
    void cancelWatchdog(const QUuid &siteId);
    void startWatchdog(const QUuid &siteId, TunnelInstance *instance);
    void addressFound(const QUuid &siteId, const QString &address);
    void processEnded(const QUuid &siteId, int status);
    void stopInstance(TunnelInstance *instance);

    ConfigStore &m_config;
    BinaryManager &m_binaries;
    int m_startupTimeoutMs = defaultStartupTimeoutMs;
    QHash<QUuid, TunnelState> m_tunnelStates;
    QHash<QUuid, QPointer<TunnelInstance>> m_activeInstances;
    QHash<QUuid, QPointer<QTimer>> m_startupTimeoutTasks;
};
