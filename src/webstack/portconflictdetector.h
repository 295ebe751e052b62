// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ownprocesses.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>

struct AppConfig;

// A tool known to take the ports the stack needs. The raw value is the display
// name; a value converts to and from its enumerator like a plain enumeration.
class KnownCompetingApp
{
public:
    enum Value { laravelDozu, laravelValet, xampp, mamp, homebrew, docker, unknown };

    constexpr KnownCompetingApp(Value value)
        : m_value(value)
    { }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exact, case-sensitive match of one of the seven raw values.
    static std::optional<KnownCompetingApp> fromRawValue(QStringView text);
    static QList<KnownCompetingApp> allCases();
    // The first rule that matches the lower-cased process name, else unknown.
    static KnownCompetingApp classify(const QString &processName);

private:
    Value m_value;
};

inline size_t qHash(KnownCompetingApp app, size_t seed = 0) noexcept
{
    return qHash(int(KnownCompetingApp::Value(app)), seed);
}

// A port the stack needs, found taken by another process.
struct PortConflict
{
    int port = 0;
    QString serviceName;
    QString processName;
    qint32 pid = 0;
    std::optional<KnownCompetingApp> competingApp;

    // "<port>-<process name>", e.g. "80-nginx".
    QString id() const;
    QString message() const;

    friend bool operator==(const PortConflict &a, const PortConflict &b)
    {
        return a.port == b.port && a.serviceName == b.serviceName && a.processName == b.processName
            && a.pid == b.pid && a.competingApp == b.competingApp;
    }
};

// Finds which process listens on a loopback TCP port the stack needs. Holds no
// state; every operation runs on the calling thread and blocks while lsof runs
// (a free port is answered at once, without any command).
class PortConflictDetector final
{
public:
    PortConflictDetector() = delete;

    static constexpr double commandTimeoutSeconds = 5;

    // Bind probe on 127.0.0.1, then the listening process's pid (lsof, or
    // /proc where lsof is missing) and name. Reports every holder, the
    // application's own included: callers looking for a free port need that.
    static std::optional<PortConflict> check(int port, const QString &serviceName);
    static std::optional<PortConflict> checkPort(int port, const QString &serviceName)
    {
        return check(port, serviceName);
    }

    // Whether binding 127.0.0.1 at the port with SO_REUSEADDR, as the servers bind, fails
    // because the address is taken (a listener; a connection in TIME_WAIT is no holder); asks
    // nothing about the holder, so it never blocks.
    static bool isAddressInUse(int port);
    // Whether a UDP socket holds 127.0.0.1 (or every address) at the port. Probes without
    // SO_REUSEADDR, which would let the probe share the port with a holder that set it too.
    static bool isDatagramAddressInUse(int port);

    // The start-up check over the stack's nine ports, with the shared settings,
    // the webhook receiver's port as its owner gives it and the pid files of the
    // stack's own programs.
    static QList<PortConflict> checkAll(int webhookPort);
    // The same with explicit inputs. Holders that are the stack's own (a pid in
    // ownPids, or a child of one) are not conflicts: nginx, dnsmasq and the
    // PHP-FPM pools outlive the application and still hold their ports at the
    // next start.
    static QList<PortConflict> checkAll(const AppConfig &config, int webhookPort,
                                        const QSet<qint64> &ownPids);
    // The same, asking for the stack's own pids once, and only when a port is taken: finding
    // them reads the process table, which a start with every port free need not pay for.
    static QList<PortConflict> checkAllFindingOwn(const AppConfig &config, int webhookPort,
                                                  const std::function<QSet<qint64>()> &ownPids);

    // The nine (port, service name) pairs checkAll() tests, in order.
    static QList<std::pair<int, QString>> portsToCheck(const AppConfig &config, int webhookPort);
    // check(), except that a holder in ownPids, or a child of one, is no conflict.
    static std::optional<PortConflict> checkExcept(int port, const QString &serviceName,
                                                   const QSet<qint64> &ownPids);
    // The processes of ours these pid files name, plus this process.
    static QSet<qint64> ownProcessIds(const QList<OwnProcesses::PidFile> &pidFiles);

    // The first pid that lsof lists as listening on the TCP port; none when
    // lsof fails or prints nothing usable. Throws nothing; a missing lsof
    // falls back to listeningPidFromProc.
    static std::optional<qint32> listeningPid(int port);
    // The lowest pid holding a TCP socket that listens on the port, from
    // /proc/net/tcp{,6} and /proc/<pid>/fd.
    static std::optional<qint32> listeningPidFromProc(int port);
    // The first line of lsof -t output as a pid.
    static std::optional<qint32> parseFirstPid(const QString &output);
    // "unknown" when the process is gone; else its name, last path component.
    static QString processName(qint32 pid);
};
