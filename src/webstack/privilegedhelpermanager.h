// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/localdomain.h"
#include "webstack/resolversupport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

struct AppConfig;
class ConfigStore;
class ProcessLaunchError;
struct ProcessResult;

// A root-level change that did not happen. The domain is always "PrivilegedHelperManager".
class PrivilegedHelperError : public DomainError
{
public:
    enum Code {
        // The administrator prompt was dismissed or authorisation failed.
        AuthorizationFailed = 1,
        // The elevation program or the root helper could not be started.
        HelperNotStarted = 3,
        InvalidPort = 4,
        InvalidSslPort = 5,
        // The helper ran and reported a failure of its own.
        HelperFailed = 7,
        // The helper finished, but the setup is not in place afterwards.
        NotInstalledAfterInstall = 8,
    };

    PrivilegedHelperError(int code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }

    static QString errorDomain() { return QStringLiteral("PrivilegedHelperManager"); }
};

// Owns the few changes that need root rights: the resolver drop-in that sends every name under
// the local TLD to dnsmasq, the nftables table that redirects the loopback web ports below 1024
// to the ports nginx really listens on, the boot service that reloads that table, and the
// trust of the local root certificate. All of it is done by one root helper program with fixed
// verbs (installed beside the application), started through the elevation command; this class
// keeps no state of its own beyond its settings, the truth is on disk.
class PrivilegedHelperManager final : public QObject
{
    Q_OBJECT

public:
    static PrivilegedHelperManager &shared();
    // `helperPath` is the root helper program; `systemRoot` the folder that stands for "/".
    PrivilegedHelperManager(ConfigStore &configStore, const QString &helperPath,
                            const QString &systemRoot = QStringLiteral("/"),
                            QObject *parent = nullptr);

    // Set in the environment, it lets a process under the test harness run the helper on the
    // real "/"; without it such a process runs it only below a temporary system root.
    static constexpr const char *realSystemUnderTestVariable = "CALVORA_TEST_REAL_SYSTEM";

    // calvora-root-helper next to the running executable.
    static QString defaultHelperPath();
    // "pkexec", or empty (run the helper directly) when this process already is root.
    static QString defaultElevationCommand();

    // The nftables table for the configured ports: a loopback redirect for each port up to 1023
    // to the port nginx listens on instead, for IPv4 and IPv6.
    static QString nftRules(qint64 nginxPort, qint64 nginxSslPort);

    QString helperPath() const { return m_helperPath; }
    QString systemRoot() const { return m_systemRoot; }
    // The program that runs the helper as root, given the helper and its arguments; empty runs
    // the helper directly. Its exit status 126 or 127 is a dismissed or failed prompt.
    QString elevationCommand() const { return m_elevationCommand; }
    void setElevationCommand(const QString &command) { m_elevationCommand = command; }

    enum class ResolverBackend { SystemdResolved, NetworkManagerDnsmasq };
    // The backend the helper writes for: NetworkManager's dnsmasq only where resolved is not
    // running and NetworkManager is configured to run dnsmasq.
    ResolverBackend resolverBackend() const;
    // Whether the system's resolver can reach dnsmasq for the local domain at all.
    ResolverSupport::Status resolverSupport() const;
    QString resolverFilePath(const LocalDomain &domain) const;
    QString nftRulesPath() const;
    QString applyScriptPath() const;
    QString serviceUnitPath() const;

    // Resolver file, redirect table, apply script and boot service in place for the current
    // settings. Never fails; unreadable or missing files answer false.
    bool isInstalled() const;
    // The same for the domain and ports of `config`.
    bool isInstalledFor(const AppConfig &config) const;
    // Messages the helper printed as warnings during the last operation (for example that no
    // systemd runs to restore the redirect at boot).
    QStringList lastWarnings() const { return m_lastWarnings; }

    // Each of these asks for the administrator password once and throws PrivilegedHelperError.
    QCoro::Task<void> install();
    QCoro::Task<void> reinstall(LocalDomain previousDomain);
    QCoro::Task<void> uninstall();
    QCoro::Task<void> uninstallTLD(LocalDomain domain);
    // Puts the PEM certificate into the system trust store, or takes it out again.
    QCoro::Task<void> trustRootCertificate(QString pemPath);
    QCoro::Task<void> untrustRootCertificate();

private:
    enum class Verb { Install, Reinstall, Uninstall, TrustCA, UntrustCA };
    struct Invocation
    {
        QString program;
        QStringList arguments;
        bool elevated = false;
    };

    static QStringList verbArguments(Verb verb, const QStringList &arguments);
    static PrivilegedHelperError notInstalledError();
    static PrivilegedHelperError launchError(const ProcessLaunchError &error);
    Invocation invocation(const QStringList &arguments) const;
    // Collects the helper's warnings; throws when it failed or the prompt was refused.
    void finish(const ProcessResult &result, bool elevated);
    // Validated TLD and ports of the current settings, or throws codes 2, 4 or 5.
    QStringList installArguments() const;
    QCoro::Task<void> runHelper(QStringList arguments);

    ConfigStore &m_configStore;
    QString m_helperPath;
    QString m_systemRoot;
    QString m_elevationCommand;
    QStringList m_lastWarnings;
};
