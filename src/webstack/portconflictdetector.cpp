// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/portconflictdetector.h"

#include "core/appconfig.h"
#include "core/configstore.h"
#include "core/enumnames.h"
#include "core/processrunner.h"
#include "platform/processinfo.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

// Finds out who holds the loopback ports the stack needs and turns a foreign holder into a
// PortConflict that can be logged and shown. A cheap bind probe comes first; a taken port then
// leads to the pid lookup by lsof or /proc, the process name and a guess at the application behind
// it. findConflict() does this without logging, so the callers that forgive the stack's own
// processes can judge the holder by its pid, or its parent's, before they report it. Nothing is
// kept between calls: the own pids are passed in or gathered from pid files on the spot.
Q_LOGGING_CATEGORY(lcPortConflict, "app.calvora.PortConflictDetector")

namespace {

// rawValue(), fromRawValue() and allCases() share this table, so changing a text alters both what
// message() shows and what fromRawValue() accepts. A new enumerator needs a row here.
constexpr auto competingAppNames = std::to_array<EnumName<KnownCompetingApp::Value>>({
    {KnownCompetingApp::laravelDozu, u"Laravel Dozu"},
    {KnownCompetingApp::laravelValet, u"Laravel Valet"},
    {KnownCompetingApp::xampp, u"XAMPP"},
    {KnownCompetingApp::mamp, u"MAMP"},
    // Services of the distribution's packages (apt, dnf) under systemd play the
    // part that Homebrew's services play elsewhere.
    {KnownCompetingApp::homebrew, u"System Services"},
    {KnownCompetingApp::docker, u"Docker Desktop"},
    {KnownCompetingApp::unknown, u"Another Application"},
});

const QString lsofPath = QStringLiteral("/usr/bin/lsof");

// The pattern runs before toInt() because Qt's conversion tolerates surrounding blanks: " 12" is
// refused here, as is "12a", while "+12" gives 12. "2147483648" passes the pattern but exceeds 32
// bits, so toInt() clears ok and the result is none.
std::optional<qint32> parseSigned32(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return qint32(value);
}

// The parent's pid from /proc/<pid>/stat (the field after the state letter,
// which follows the parenthesised name that may itself hold blanks).
std::optional<qint64> parentPid(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.read(4096);
    // The last parenthesis is the one that counts, since a process name may contain its own: "42
    // (a) b) S 7 42" leaves " S 7 42", whose second field, 7, is the parent.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

} // namespace

QString KnownCompetingApp::rawValue() const
{
    return enumName(competingAppNames, m_value);
}

std::optional<KnownCompetingApp> KnownCompetingApp::fromRawValue(QStringView text)
{
    if (const auto value = enumFromName(competingAppNames, text))
        return KnownCompetingApp(*value);
    return std::nullopt;
}

QList<KnownCompetingApp> KnownCompetingApp::allCases()
{
    QList<KnownCompetingApp> cases;
    for (const Value value : enumValues(competingAppNames))
        cases.append(value);
    return cases;
}

KnownCompetingApp KnownCompetingApp::classify(const QString &processName)
{
    const QString name = processName.toLower();
    const auto has = [&name](const char16_t *part) {
        return name.contains(QStringView(part));
    };
    // The rules are substring tests tried in order, so a name that fits two gets the earlier one:
    // "valet-nginx" is laravelValet, not homebrew.
    if (has(u"dozu"))
        return laravelDozu;
    if (has(u"valet"))
        return laravelValet;
    if (has(u"xampp") || has(u"apache"))
        return xampp;
    if (has(u"mamp"))
        return mamp;
    // docker-proxy is what holds a published port under Docker Engine on Linux.
    if (has(u"com.docker") || has(u"vpnkit") || has(u"docker-proxy"))
        return docker;
    // The stack's own nginx matches here as well, which is why isOwnHolder() goes by pid and not
    // by this result.
    if (has(u"nginx") || has(u"mysqld") || has(u"redis-server"))
        return homebrew;
    return unknown;
}

QString PortConflict::id() const
{
    // Pid and service are left out, so a holder that restarts under a new pid keeps its id.
    return QString::number(port) + u'-' + processName;
}

QString PortConflict::message() const
{
    const QString p = QString::number(port);
    const QString i = QString::number(pid);
    // findConflict() fills competingApp even when no rule matches, so an unrecognised holder also
    // takes this branch, as "Another Application". The shorter text below is for a conflict built
    // without a guess.
    if (competingApp) {
        const QString a = competingApp->rawValue();
        return QStringLiteral("Port ") + p + QStringLiteral(" (") + serviceName
            + QStringLiteral(") is currently being used by ") + a + QStringLiteral(" (Process: ")
            + processName + QStringLiteral(", PID: ") + i + QStringLiteral("). Please stop ") + a
            + QStringLiteral(" to allow Calvora to run.");
    }
    return QStringLiteral("Port ") + p + QStringLiteral(" (") + serviceName
        + QStringLiteral(") is occupied by process '") + processName + QStringLiteral("' (PID: ")
        + i + QStringLiteral(").");
}

std::optional<qint32> PortConflictDetector::parseFirstPid(const QString &output)
{
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // lsof -t prints one pid per line, so "812\n813\n" gives 812. Later lines are not tried when
    // the first is no number.
    const qsizetype end = trimmed.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return parseSigned32(end < 0 ? QStringView(trimmed) : QStringView(trimmed).left(end));
}

std::optional<qint32> PortConflictDetector::listeningPidFromProc(int port)
{
    // Must come before the cast to quint16, which would wrap 65616 to 80 and name the holder of an
    // unrelated port.
    if (port < 1 || port > 65535)
        return std::nullopt;
    const QList<pid_t> holders = ProcessInfo::holdingPorts({quint16(port)}, false);
    if (holders.isEmpty())
        return std::nullopt;
    return qint32(holders.constFirst());
}

std::optional<qint32> PortConflictDetector::listeningPid(int port)
{
    if (!QFileInfo(lsofPath).isExecutable())
        return listeningPidFromProc(port);
    try {
        // -n and -P spare lsof the lookup of host and service names, and the LISTEN filter leaves
        // out processes that merely have a connection on this port. lsof also exits non-zero when
        // it finds no match, which gives none below.
        const ProcessResult result
            = ProcessRunner::run(lsofPath,
                                 {QStringLiteral("-n"), QStringLiteral("-P"),
                                  QStringLiteral("-iTCP:") + QString::number(port),
                                  QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-t")},
                                 {}, {}, commandTimeoutSeconds);
        if (result.exitCode != 0)
            return std::nullopt;
        return parseFirstPid(result.stdOut);
    } catch (const ProcessLaunchError &) {
        // Reached when lsof passed the check above but still could not be started.
        return listeningPidFromProc(port);
    }
}

QString PortConflictDetector::processName(qint32 pid)
{
    // The kernel's own record replaces `ps -o comm=`, which reads the same name.
    const QString name = ProcessInfo::name(pid_t(pid)).trimmed();
    if (name.isEmpty())
        return QStringLiteral("unknown");
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole name; "/usr/sbin/nginx"
    // becomes "nginx".
    return name.mid(name.lastIndexOf(u'/') + 1);
}

namespace {

void report(const PortConflict &conflict)
{
    qCCritical(lcPortConflict, "Port conflict detected: %s", qUtf8Printable(conflict.message()));
}

// check() without the log line, so that holders checkAll() forgives are not reported.
std::optional<PortConflict> findConflict(int port, const QString &serviceName)
{
    if (!PortConflictDetector::isAddressInUse(port))
        return std::nullopt;

    const std::optional<qint32> pid = PortConflictDetector::listeningPid(port);
    // A taken port whose holder cannot be identified gives none as well, so an empty result does
    // not prove the port free; isAddressInUse() answers that question.
    if (!pid)
        return std::nullopt;

    PortConflict conflict;
    conflict.port = port;
    conflict.serviceName = serviceName;
    conflict.processName = PortConflictDetector::processName(*pid);
    conflict.pid = *pid;
    conflict.competingApp = KnownCompetingApp::classify(conflict.processName);
    return conflict;
}

} // namespace

namespace {

// Whether binding a socket of `type` to the loopback port fails because something holds it.
bool loopbackBindRefused(int type, int port)
{
    // A port outside the 16-bit range can be held by nobody.
    if (port < 0 || port > 65535)
        return false;

    // SOCK_CLOEXEC keeps a program started from another thread meanwhile from inheriting the probe
    // and holding the port itself.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (type == SOCK_STREAM) {
        // As nginx and the other servers bind: a connection of an ended server lingering in
        // TIME_WAIT does not keep them from listening, so it must not read as a holder either.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // For port 0 the kernel picks a free port, so that probe finds no holder.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // Saved before close(), which may overwrite errno.
    const int bindError = errno;
    ::close(fd);
    // Other failures, such as EACCES for a low port without the privilege to bind it, say nothing
    // about a holder and read as not in use.
    return bound != 0 && bindError == EADDRINUSE;
}

} // namespace

bool PortConflictDetector::isAddressInUse(int port)
{
    return loopbackBindRefused(SOCK_STREAM, port);
}

bool PortConflictDetector::isDatagramAddressInUse(int port)
{
    // Without SO_REUSEADDR: with it, a datagram socket may share the address it is probing.
    return loopbackBindRefused(SOCK_DGRAM, port);
}

std::optional<PortConflict> PortConflictDetector::check(int port, const QString &serviceName)
{
    std::optional<PortConflict> conflict = findConflict(port, serviceName);
    if (conflict)
        report(*conflict);
    return conflict;
}

QList<std::pair<int, QString>> PortConflictDetector::portsToCheck(const AppConfig &config,
                                                                  int webhookPort)
{
    // The web rows check where nginx really listens (a low port plus 8000),
    // not a fixed 8080/8443.
    const qint64 mail = config.mailSmtpPort;
    // The dump server takes the port after the mail port, from 1027 up: mail 2525 gives 2526,
    // while mail 1025 would give 1026 and so falls back to 9912.
    const qint64 dump = mail + 1 >= 1027 ? mail + 1 : 9912;
    // Keeps a wild setting out of range instead of letting the conversion to int wrap it:
    // 4294967376 would turn into 80, but is clamped to the largest int, which the bind probe
    // rejects as no port.
    const auto clamp = [](qint64 port) {
        return int(std::clamp<qint64>(port, -1, std::numeric_limits<int>::max()));
    };
    return {
        {clamp(NginxManager::httpListenPort(config)), QStringLiteral("Nginx / Web")},
        {clamp(NginxManager::httpsListenPort(config)), QStringLiteral("HTTPS Web")},
        {int(DnsmasqManager::defaultPort), QStringLiteral("Dnsmasq DNS")},
        {3306, QStringLiteral("MySQL")},
        {5432, QStringLiteral("PostgreSQL")},
        {6379, QStringLiteral("Redis")},
        {clamp(mail), QStringLiteral("MailCatcher SMTP")},
        {clamp(dump), QStringLiteral("DumpServer Debugger")},
        {webhookPort, QStringLiteral("Webhook Receiver")},
    };
}

QSet<qint64> PortConflictDetector::ownProcessIds(const QList<OwnProcesses::PidFile> &pidFiles)
{
    // This process counts as its own, so a port it already listens on is no conflict.
    QSet<qint64> pids {QCoreApplication::applicationPid()};
    for (const OwnProcesses::PidFile &file : pidFiles) {
        if (const std::optional<pid_t> pid = OwnProcesses::running(file))
            pids.insert(*pid);
    }
    return pids;
}

namespace {

bool isOwnHolder(qint32 pid, const QSet<qint64> &ownPids)
{
    if (ownPids.contains(pid))
        return true;
    // nginx workers share their master's listening socket.
    const std::optional<qint64> parent = parentPid(pid);
    // Looks one generation up and no further. If the holder has ended meanwhile, its parent cannot
    // be read and it counts as foreign.
    return parent && ownPids.contains(*parent);
}

} // namespace

QList<PortConflict> PortConflictDetector::checkAll(const AppConfig &config, int webhookPort,
                                                   const QSet<qint64> &ownPids)
{
    return checkAllFindingOwn(config, webhookPort, [&ownPids] { return ownPids; });
}

QList<PortConflict>
PortConflictDetector::checkAllFindingOwn(const AppConfig &config, int webhookPort,
                                         const std::function<QSet<qint64>()> &ownPids)
{
    QList<PortConflict> conflicts;
    // Empty means not asked yet, which differs from an empty set: the callback runs at most once
    // even if it finds no pids.
    std::optional<QSet<qint64>> own;
    for (const auto &[port, service] : portsToCheck(config, webhookPort)) {
        std::optional<PortConflict> conflict = findConflict(port, service);
        if (!conflict)
            continue;
        if (!own)
            own = ownPids();
        if (isOwnHolder(conflict->pid, *own))
            continue;
        // Comes after the ownership test, so a forgiven holder leaves no critical line in the log.
        report(*conflict);
        conflicts.append(*conflict);
    }
    return conflicts;
}

std::optional<PortConflict> PortConflictDetector::checkExcept(int port, const QString &serviceName,
                                                              const QSet<qint64> &ownPids)
{
    std::optional<PortConflict> conflict = findConflict(port, serviceName);
    // A free port and one held by the stack itself give the same empty result.
    if (!conflict || isOwnHolder(conflict->pid, ownPids))
        return std::nullopt;
    report(*conflict);
    return conflict;
}

QList<PortConflict> PortConflictDetector::checkAll(int webhookPort)
{
    ConfigStore &store = ConfigStore::shared();
    QList<OwnProcesses::PidFile> pidFiles {NginxManager::shared().pidFile(),
                                           DnsmasqManager::shared().pidFile()};
    // Each configured PHP version contributes two pid files, one for either value of the flag. A
    // pool left out here would be reported as a conflict if it held one of the ports.
    for (const PhpVersion version : store.config().phpVersions) {
        pidFiles.append(PhpFpmManager::shared().pidFile(version, false));
        pidFiles.append(PhpFpmManager::shared().pidFile(version, true));
    }
    // The own pids are collected here before any port is probed; checkAllFindingOwn() is the
    // variant that puts this off until a port is taken.
    return checkAll(store.config(), webhookPort, ownProcessIds(pidFiles));
}
