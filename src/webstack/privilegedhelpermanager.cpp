// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/privilegedhelpermanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "webstack/nginxmanager.h"
#include "webstack/resolversupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Long enough for a person to read the prompt and type a password.
constexpr double helperTimeoutSeconds = 300.0;

// None means the file could not be opened, while an empty file gives an empty string.
// isInstalledFor() relies on this: it treats an unreadable resolver file as missing.
std::optional<QString> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

PrivilegedHelperManager &PrivilegedHelperManager::shared()
{
    // The lambda picks the system root once, when the first call builds the instance. Under tests
    // that is a folder below the test configuration, created here.
    static PrivilegedHelperManager instance(ConfigStore::shared(), defaultHelperPath(), [] {
        // Under the test harness nothing may reach the real /etc, whoever runs the tests.
        if (!ConfigStore::isRunningTests())
            return QStringLiteral("/");
        const QString root = ConfigStore::defaultBase() + QStringLiteral("/system-root");
        QDir().mkpath(root);
        return root;
    }());
    return instance;
}

PrivilegedHelperManager::PrivilegedHelperManager(ConfigStore &configStore,
                                                 const QString &helperPath,
                                                 const QString &systemRoot, QObject *parent)
    : QObject(parent)
    , m_configStore(configStore)
    , m_helperPath(helperPath)
    , m_systemRoot(systemRoot.isEmpty() ? QStringLiteral("/") : systemRoot)
    , m_elevationCommand(defaultElevationCommand())
{
    // The paths below are joined by plain concatenation, so the root must end in a slash: "/tmp/r"
    // becomes "/tmp/r/" and then "/tmp/r/etc/calvora/calvora.nft". An empty root has already
    // become "/", the value invocation() compares with to recognise the real system.
    if (!m_systemRoot.endsWith(u'/'))
        m_systemRoot += u'/';
}

QString PrivilegedHelperManager::defaultHelperPath()
{
    // Needs an existing QCoreApplication, from which Qt takes the folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/calvora-root-helper");
}

QString PrivilegedHelperManager::defaultElevationCommand()
{
    // Root needs no prompt. The empty command makes invocation() start the helper directly.
    return geteuid() == 0 ? QString() : QStringLiteral("pkexec");
}

// isInstalledFor() compares this text with the rules file on disk, ignoring only blanks at the two
// ends. Any change to the wording or the tabs therefore makes an existing setup read as not
// installed.
QString PrivilegedHelperManager::nftRules(qint64 nginxPort, qint64 nginxSslPort)
{
    // A throwaway configuration lets NginxManager work out the listening ports, so the redirect
    // targets follow the same rule nginx is set up by. Port 80, for example, is redirected to
    // 8080.
    AppConfig ports;
    ports.nginxPort = nginxPort;
    ports.nginxSslPort = nginxSslPort;
    const std::pair<qint64, qint64> redirects[] = {
        {nginxPort, NginxManager::httpListenPort(ports)},
        {nginxSslPort, NginxManager::httpsListenPort(ports)},
    };

    // The output hook sees connections made on this machine, and the address matches below narrow
    // them to loopback, so traffic arriving from the network is not redirected.
    QString text = QStringLiteral("table inet calvora {\n"
                                  "\tchain output {\n"
                                  "\t\ttype nat hook output priority -100; policy accept;\n");
    for (const auto &[port, target] : redirects) {
        // Ports from 1024 up are served where they are configured and need no redirect.
        if (port > 1023)
            continue;
        const QString from = QString::number(port);
        const QString to = QString::number(target);
        text += QStringLiteral("\t\tip daddr 127.0.0.0/8 tcp dport ") + from
            + QStringLiteral(" redirect to :") + to + u'\n';
        // localhost may resolve to ::1 first, and the IPv4 rule does not match that address.
        text += QStringLiteral("\t\tip6 daddr ::1 tcp dport ") + from
            + QStringLiteral(" redirect to :") + to + u'\n';
    }
    // With both ports at 1024 or above the chain is empty, but the table is still complete, so
    // there is a text to compare the installed file with.
    text += QStringLiteral("\t}\n}\n");
    return text;
}

PrivilegedHelperManager::ResolverBackend PrivilegedHelperManager::resolverBackend() const
{
    // The order decides when both services run: systemd-resolved wins. It is also the answer when
    // neither is found. The choice is made afresh on each call, so a switch of resolver changes
    // resolverFilePath() and makes an earlier setup read as not installed.
    if (ResolverSupport::resolvedIsRunning(m_systemRoot))
        return ResolverBackend::SystemdResolved;
    if (ResolverSupport::networkManagerRunsDnsmasq(m_systemRoot))
        return ResolverBackend::NetworkManagerDnsmasq;
    return ResolverBackend::SystemdResolved;
}

ResolverSupport::Status PrivilegedHelperManager::resolverSupport() const
{
    return ResolverSupport::detect(m_systemRoot);
}

QString PrivilegedHelperManager::resolverFilePath(const LocalDomain &domain) const
{
    // The domain is part of the file name: "test" gives calvora-test.conf. After a change of
    // domain the old file is no longer found under the new name, which is why reinstall() has to
    // pass the previous domain along.
    const QString name = QStringLiteral("calvora-") + domain + QStringLiteral(".conf");
    if (resolverBackend() == ResolverBackend::NetworkManagerDnsmasq)
        return m_systemRoot + QStringLiteral("etc/NetworkManager/dnsmasq.d/") + name;
    return m_systemRoot + QStringLiteral("etc/systemd/resolved.conf.d/") + name;
}

QString PrivilegedHelperManager::nftRulesPath() const
{
    return m_systemRoot + QStringLiteral("etc/calvora/calvora.nft");
}

QString PrivilegedHelperManager::applyScriptPath() const
{
    return m_systemRoot + QStringLiteral("etc/calvora/calvora-nft-apply.sh");
}

QString PrivilegedHelperManager::serviceUnitPath() const
{
    return m_systemRoot + QStringLiteral("etc/systemd/system/calvora-nft.service");
}

bool PrivilegedHelperManager::isInstalled() const
{
    return isInstalledFor(m_configStore.config());
}

// Judges the setup by its files alone: the resolver file must name this domain, the redirect rules
// must fit these ports, and the script and the unit must exist. Whether the rules are loaded or
// the service is enabled is not asked.
bool PrivilegedHelperManager::isInstalledFor(const AppConfig &config) const
{
    const QString &tld = config.tld;
    const auto resolver = readText(resolverFilePath(config.tld));
    if (!resolver)
        return false;
    if (resolverBackend() == ResolverBackend::NetworkManagerDnsmasq) {
        if (!resolver->contains(QStringLiteral("server=/") + tld
                                + QStringLiteral("/127.0.0.1#53535")))
            return false;
    } else {
        const QStringList lines = resolver->split(u'\n');
        const auto hasLine = [&lines](const QString &wanted) {
            return std::any_of(lines.cbegin(), lines.cend(),
                               [&wanted](const QString &line) { return line.trimmed() == wanted; });
        };
        if (!hasLine(QStringLiteral("[Resolve]")) || !hasLine(QStringLiteral("DNS=127.0.0.1:53535"))
            || !hasLine(QStringLiteral("Domains=~") + tld))
            return false;
    }

    if (!QFileInfo::exists(nftRulesPath()))
        return false;
    // A rules file that exists but cannot be read is not held against the setup. A readable one
    // must match the ports: going from 80 to 81 makes it outdated, while going from 8080 to 9090
    // does not, as neither needs a redirect.
    if (const auto rules = readText(nftRulesPath());
        rules && rules->trimmed() != nftRules(config.nginxPort, config.nginxSslPort).trimmed())
        return false;
    if (!QFileInfo::exists(applyScriptPath()))
        return false;
    return QFileInfo::exists(serviceUnitPath());
}

QStringList PrivilegedHelperManager::installArguments() const
{
    // Both ports are checked before a helper run is put together, so a bad setting fails without a
    // password prompt.
    const AppConfig &config = m_configStore.config();
    if (config.nginxPort < 1 || config.nginxPort > 65535)
        throw PrivilegedHelperError(PrivilegedHelperError::InvalidPort,
                                    QStringLiteral("Invalid nginx port: ")
                                        + QString::number(config.nginxPort));
    if (config.nginxSslPort < 1 || config.nginxSslPort > 65535)
        throw PrivilegedHelperError(PrivilegedHelperError::InvalidSslPort,
                                    QStringLiteral("Invalid nginx SSL port: ")
                                        + QString::number(config.nginxSslPort));
    // The helper takes these by position: domain, HTTP port, HTTPS port.
    return {config.tld.text(), QString::number(config.nginxPort),
            QString::number(config.nginxSslPort)};
}

// The coroutines below build no string literals themselves: GCC 12 rejects QStringLiteral
// inside a coroutine body ("array used as initializer").
QCoro::Task<void> PrivilegedHelperManager::install()
{
    const QStringList arguments = verbArguments(Verb::Install, installArguments());
    co_await runHelper(arguments);
    // The helper stops at the first failed write; this also catches a setup that some other
    // program removed or changed at once.
    if (!isInstalled())
        throw notInstalledError();
}

// The domain is taken by value because the coroutine may still need it after the caller's own
// variable is gone.
QCoro::Task<void> PrivilegedHelperManager::reinstall(LocalDomain previousDomain)
{
    QStringList arguments = installArguments();
    // The old domain goes before the new one, giving for example "reinstall old test 80 443".
    arguments.prepend(previousDomain.text());
    arguments = verbArguments(Verb::Reinstall, arguments);
    // One helper run, so one prompt, removes the old domain's setup and installs the new one.
    co_await runHelper(arguments);
    if (!isInstalled())
        throw notInstalledError();
}

QCoro::Task<void> PrivilegedHelperManager::uninstall()
{
    // Removes the setup of the domain configured now. For one that has already been replaced in
    // the settings, call uninstallTLD() with the old name.
    co_await uninstallTLD(m_configStore.config().tld);
}

QCoro::Task<void> PrivilegedHelperManager::uninstallTLD(LocalDomain domain)
{
    const QStringList arguments = verbArguments(Verb::Uninstall, QStringList(domain.text()));
    co_await runHelper(arguments);
}

QCoro::Task<void> PrivilegedHelperManager::trustRootCertificate(QString pemPath)
{
    // Made absolute because pkexec starts the helper in another working directory, where a
    // relative path would lead elsewhere.
    const QStringList arguments
        = verbArguments(Verb::TrustCA, QStringList(QFileInfo(pemPath).absoluteFilePath()));
    co_await runHelper(arguments);
}

QCoro::Task<void> PrivilegedHelperManager::untrustRootCertificate()
{
    const QStringList arguments = verbArguments(Verb::UntrustCA, QStringList());
    co_await runHelper(arguments);
}

PrivilegedHelperError PrivilegedHelperManager::notInstalledError()
{
    return PrivilegedHelperError(
        PrivilegedHelperError::NotInstalledAfterInstall,
        QStringLiteral("The resolver, port redirect or boot service is not in place after the "
                       "installation."));
}

QStringList PrivilegedHelperManager::verbArguments(Verb verb, const QStringList &arguments)
{
    // Indexed by the enumerator's number, so the names must stay in the order of Verb. A verb
    // added or moved on one side only would send the helper the wrong command or read past the
    // end.
    static const char *const names[]
        = {"install", "reinstall", "uninstall", "trust-ca", "untrust-ca"};
    return QStringList {QString::fromLatin1(names[static_cast<int>(verb)])} + arguments;
}

PrivilegedHelperManager::Invocation
PrivilegedHelperManager::invocation(const QStringList &arguments) const
{
    // Checked here because under pkexec a missing helper would show up as a failure of the
    // elevation program, which finish() reports as a failed authorization.
    if (!QFileInfo(m_helperPath).isExecutable())
        throw PrivilegedHelperError(PrivilegedHelperError::HelperNotStarted,
                                    QStringLiteral("Failed to start the root helper: ")
                                        + m_helperPath + QStringLiteral(" is missing"));

    // Under the test harness the helper writes below a temporary system root only, whatever
    // built this instance: a test run never changes the machine it runs on unless a test that
    // needs the real system is asked for by name.
    if (m_systemRoot == u"/" && ConfigStore::isRunningTests()
        && !qEnvironmentVariableIsSet(realSystemUnderTestVariable))
        throw PrivilegedHelperError(PrivilegedHelperError::HelperNotStarted,
                                    QStringLiteral("Failed to start the root helper: tests may "
                                                   "change the real system only with ")
                                        + QLatin1String(realSystemUnderTestVariable)
                                        + QStringLiteral(" set"));

    Invocation call;
    call.program = m_helperPath;
    // The option goes before the verb, and is left out for the real system.
    if (m_systemRoot != u"/")
        call.arguments << QStringLiteral("--root") << m_systemRoot;
    call.arguments += arguments;

    call.elevated = !m_elevationCommand.isEmpty();
    if (call.elevated) {
        // A bare name such as "pkexec" is looked up in PATH, with an empty result if it is not
        // there. An absolute path is taken as it stands, so a wrong one shows only when the start
        // fails.
        call.program = QFileInfo(m_elevationCommand).isAbsolute()
            ? m_elevationCommand
            : QStandardPaths::findExecutable(m_elevationCommand);
        if (call.program.isEmpty())
            throw PrivilegedHelperError(PrivilegedHelperError::HelperNotStarted,
                                        QStringLiteral("Failed to start the root helper: ")
                                            + m_elevationCommand
                                            + QStringLiteral(" is not installed"));
        // Prepended last, so that the helper's path comes before its own options: pkexec, helper,
        // "--root", the root, then the verb and its arguments.
        call.arguments.prepend(m_helperPath);
    }
    return call;
}

void PrivilegedHelperManager::finish(const ProcessResult &result, bool elevated)
{
    // Warnings are collected before the exit status is looked at, so they are kept even when the
    // run failed and an exception follows.
    for (const QString &line : result.stdOut.split(u'\n')) {
        if (line.startsWith(QStringLiteral("warning: "))) {
            // 9 is the length of "warning: ", so "warning: no resolver" is stored as "no
            // resolver".
            m_lastWarnings << line.mid(9).trimmed();
            logDebug(QStringLiteral("Root helper: ") + line.trimmed());
        }
    }
    if (result.exitCode == 0)
        return;

    const QString message = result.stdErr.trimmed();
    // The helper never exits with 126 or 127, so these come from the elevation program.
    // The program's own wording ("Not authorized") names no way out: the text says what
    // happened and what to do, with its words after it.
    if (elevated && (result.exitCode == 126 || result.exitCode == 127)) {
        // Just the first line of the program's words is quoted, to fit inside the parentheses.
        const QString said = message.section(u'\n', 0, 0).trimmed();
        throw PrivilegedHelperError(
            PrivilegedHelperError::AuthorizationFailed,
            said.isEmpty() ? QStringLiteral("Authorization cancelled or failed.")
                           : QStringLiteral("Authorization cancelled or failed: nothing was "
                                            "changed. Try again and confirm with an "
                                            "administrator's password; if no prompt appears, "
                                            "start your desktop's authentication agent. (")
                    + said + u')');
    }
    // Also takes 126 and 127 when the helper was started without elevation, since no authorization
    // was involved then. The helper's own error output is preferred; the bare status stands in
    // when there is none.
    throw PrivilegedHelperError(PrivilegedHelperError::HelperFailed,
                                message.isEmpty()
                                    ? QStringLiteral("The root helper failed with exit status ")
                                        + QString::number(result.exitCode)
                                    : message);
}

PrivilegedHelperError PrivilegedHelperManager::launchError(const ProcessLaunchError &error)
{
    return PrivilegedHelperError(PrivilegedHelperError::HelperNotStarted,
                                 QStringLiteral("Failed to start the root helper: ")
                                     + error.message());
}

// All the helper's verbs run through here: the command is built, awaited and then judged by
// finish(). The errors raised on this path are PrivilegedHelperError, so callers need not know
// about the process runner's own exception.
QCoro::Task<void> PrivilegedHelperManager::runHelper(QStringList arguments)
{
    // The list describes the latest run; without this, warnings of an earlier one would be shown
    // again.
    m_lastWarnings.clear();
    // The helper waits on the user's password: the application may quit meanwhile.
    const QPointer<PrivilegedHelperManager> self(this);
    // Copied into the coroutine before the wait, so what follows needs no member to know how the
    // helper was started.
    const Invocation call = invocation(arguments);
    ProcessResult result;
    try {
        result = co_await ProcessRunner::runAsync(call.program, call.arguments, {}, {},
                                                  helperTimeoutSeconds);
    } catch (const ProcessLaunchError &error) {
        throw launchError(error);
    }
    // finish() writes to m_lastWarnings, so it must not run once the manager is destroyed. In that
    // case the result is dropped and the task ends without an error, even if the helper failed.
    if (self)
        finish(result, call.elevated);
}
