// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/localdomain.h"
#include "platform/leftoverprocesses.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class BinaryManager;
class ConfigStore;
class QProcess;

// A failure of the local resolver, in the domain "DnsmasqManager". A dnsmasq
// that ended during start-up carries its termination status as the code.
class DnsmasqError : public DomainError
{
public:
    enum Code { BinaryNotFound = 1 };

    DnsmasqError(int code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }

    static QString errorDomain() { return QStringLiteral("DnsmasqManager"); }
};

// Owns the dnsmasq that answers every name under the local top-level domain
// with the loopback addresses, on 127.0.0.1 only and without forwarding
// anything. dnsmasq runs in the foreground as a child of this manager, but is
// meant to outlive the application: a later run adopts it through its pid
// file. Confined to the main thread.
class DnsmasqManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 53535;
    // dnsmasq's standard error kept per launch; older output lives on in the debug log.
    static constexpr qsizetype capturedErrorLimit = 16384;
    // How long start() waits for a new dnsmasq to prove it is serving before it
    // takes "still running" as success.
    static constexpr int startupConfirmationMs = 2000;

    DnsmasqManager(ConfigStore &store, BinaryManager &binaries, QObject *parent = nullptr);
    // A running dnsmasq is left running (see the class comment).
    ~DnsmasqManager() override;
    static DnsmasqManager &shared();

    // The port written into the configuration; the resolver setup names the default.
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    QString configPath() const;
    // What tells this application's dnsmasq (and what it forked) from any other.
    LeftoverProcesses::Identity processIdentity() const;
    QString pidFilePath() const;
    // The pid file with what marks the process it names as this application's dnsmasq.
    OwnProcesses::PidFile pidFile() const;

    static QString configText(const LocalDomain &domain, quint16 port = defaultPort);
    // A failed write throws std::runtime_error.
    void writeConfig() const;

    // Makes sure one dnsmasq serves: returns at once when the owned or a
    // pid-file instance runs, otherwise rewrites the configuration, launches
    // dnsmasq and waits until it has written its pid file, has ended, or the
    // confirmation time has passed. Throws DnsmasqError (missing program, exited
    // during start-up) or ProcessLaunchError.
    QCoro::Task<void> start();
    // Ends the owned process and the pid-file process, and removes the pid
    // file. Never fails and never waits.
    void stop();

    // The number the pid file holds, whatever process has it now.
    std::optional<qint32> readPid() const;
    static std::optional<qint32> parsePid(const QString &text);
    // The dnsmasq the pid file names, when it is this application's.
    std::optional<qint32> ownPid() const;
    // Whether the process is this application's dnsmasq or one it forked.
    bool isOwnProcess(qint64 pid) const;

    QStringList launchArguments() const;
    // What the current or last launch wrote to standard error (at most the last
    // capturedErrorLimit bytes).
    QByteArray capturedStandardError() const;

private:
    void releaseProcess();

    ConfigStore &m_store;
    BinaryManager &m_binaries;
    quint16 m_port = defaultPort;
    QPointer<QProcess> m_process;
    // One buffer per launch: a new one replaces it on every start.
    std::shared_ptr<QByteArray> m_capturedError;
};
