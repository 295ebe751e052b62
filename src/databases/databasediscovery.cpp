// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery: which server programs are installed, and which services already answer.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/processrunner.h"
#include "databases/serverprocess.h"
#include "platform/processinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The pids whose full command line matches the pattern; empty when pgrep finds none or cannot
// run. One pgrep answers both whether the kind runs and which processes to look at.
QList<qint64> matchingPids(const QString &pattern)
{
    ProcessResult result;
    try {
        result = ProcessRunner::run(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-f"), pattern});
    } catch (const ProcessLaunchError &) {
        return {};
    }
    QList<qint64> pids;
    if (result.exitCode != 0)
        return pids;
    const QStringList lines = result.stdOut.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        bool ok = false;
        const qlonglong pid = line.trimmed().toLongLong(&ok);
        if (ok && pid > 0 && pid != ::getpid())
            pids.append(pid);
    }
    return pids;
}

// Whether one of the process's arguments names the folder: as itself (MinIO's last argument,
// "-D <folder>", "--dir <folder>") or after an equals sign ("--datadir=<folder>").
bool namesFolder(const QStringList &arguments, const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return std::any_of(arguments.cbegin() + (arguments.isEmpty() ? 0 : 1), arguments.cend(),
                       [&clean](const QString &argument) {
                           const qsizetype equals = argument.indexOf(u'=');
                           const QString value = equals >= 0 && argument.startsWith(u'-')
                               ? argument.mid(equals + 1)
                               : argument;
                           return !value.isEmpty() && QDir::cleanPath(value) == clean;
                       });
}

} // namespace

QString DatabaseManager::processPattern(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        // The distribution's MariaDB server runs as mariadbd.
        return QStringLiteral("(^|/)(mysqld|mariadbd)( |$)");
    case DatabaseKind::postgresql:
        return QStringLiteral("(^|/)postgres( |$)");
    case DatabaseKind::redis:
        return QStringLiteral("(^|/)redis-server( |$)");
    case DatabaseKind::typesense:
        return QStringLiteral("(^|/)typesense-server( |$)");
    case DatabaseKind::meilisearch:
        return QStringLiteral("(^|/)meilisearch( |$)");
    case DatabaseKind::minio:
        return QStringLiteral("(^|/)minio( |$)");
    case DatabaseKind::reverb:
        return QStringLiteral("artisan reverb:start");
    }
    return {};
}

bool DatabaseManager::isPortInUse(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A connection of an ended server lingering in TIME_WAIT must not count as a listener.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool inUse = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

QStringList DatabaseManager::distributionCandidates(DatabaseKind kind) const
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        // Debian's MariaDB is mariadbd, with mysqld a link to it.
        return {system(QStringLiteral("/usr/sbin/mariadbd")),
                system(QStringLiteral("/usr/sbin/mysqld"))};
    case DatabaseKind::postgresql: {
        // One folder per major version; the newest serves.
        const QDir versions(system(QStringLiteral("/usr/lib/postgresql")));
        QStringList majors = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        majors.erase(std::remove_if(majors.begin(), majors.end(),
                                    [](const QString &name) {
                                        bool ok = false;
                                        name.toInt(&ok);
                                        return !ok;
                                    }),
                     majors.end());
        std::sort(majors.begin(), majors.end(),
                  [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        QStringList paths;
        for (const QString &major : std::as_const(majors))
            paths << versions.filePath(major) + QStringLiteral("/bin/postgres");
        return paths;
    }
    case DatabaseKind::redis:
    case DatabaseKind::typesense:
    case DatabaseKind::meilisearch:
    case DatabaseKind::minio:
        return {system(QStringLiteral("/usr/bin/") + DatabaseKinds::serverProgram(kind))};
    case DatabaseKind::reverb:
        return {};
    }
    return {};
}

QStringList DatabaseManager::candidateBinaryPaths(DatabaseKind kind) const
{
    const QString program = DatabaseKinds::serverProgram(kind);
    const QString folder = DatabaseKinds::lowercaseName(kind);
    const QString bin = binDir();
    const QString brew = homebrewPrefix();
    QStringList paths;
    paths << bin + u'/' + program << bin + u'/' + folder + QStringLiteral("/bin/") + program
          << bin + u'/' + folder
          << brew + QStringLiteral("/opt/") + folder + QStringLiteral("/bin/") + program
          << brew + QStringLiteral("/opt/") + folder + QStringLiteral("@8.0/bin/") + program;
    for (const char16_t *major : {u"16", u"15", u"14"}) {
        paths << brew + QStringLiteral("/opt/postgresql@") + QStringView(major)
                + QStringLiteral("/bin/") + program;
    }
    paths << brew + QStringLiteral("/bin/") + program;
    paths << distributionCandidates(kind);
    paths << system(QStringLiteral("/usr/local/bin/") + program);
    return paths;
}

std::optional<qint64> DatabaseManager::ownServerPid(DatabaseKind kind,
                                                    const QList<qint64> &pids) const
{
    const QString folder
        = m_config.appSupportDir() + QStringLiteral("/data/") + DatabaseKinds::lowercaseName(kind);
    // A live pid in the folder's own pid file, of a process of the kind.
    for (const QString &pidFile : {QStringLiteral("/mysqld.pid"), QStringLiteral("/postmaster.pid")}) {
        const std::optional<pid_t> pid = ProcessInfo::readPidFileFirstLine(folder + pidFile);
        if (pid && pids.contains(qint64(*pid)) && ProcessInfo::isAlive(*pid))
            return qint64(*pid);
    }
    for (qint64 pid : pids) {
        if (namesFolder(ProcessInfo::arguments(pid_t(pid)), folder))
            return pid;
    }
    return std::nullopt;
}

DatabaseDiscovery DatabaseManager::discover(DatabaseKind kind, qint64 port) const
{
    DatabaseDiscovery result;
    result.kind = kind;
    const QStringList candidates = candidateBinaryPaths(kind);
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate)) {
            result.binaryPath = candidate;
            break;
        }
    }
    if (!result.binaryPath) {
        const auto existing = std::find_if(candidates.cbegin(), candidates.cend(),
                                           [](const QString &path) { return QFileInfo::exists(path); });
        if (existing != candidates.cend())
            result.issue = DatabaseKinds::displayName(kind)
                + QStringLiteral(" binary exists but is not executable: ") + *existing;
        else
            result.issue = DatabaseError::binaryNotFound(kind, installHint(kind)).message();
    }
    if (port > 0 && port <= 65535 && isPortInUse(quint16(port))) {
        const QList<qint64> pids = matchingPids(processPattern(kind));
        result.isRunning = !pids.isEmpty();
        if (result.isRunning)
            result.ownPid = ownServerPid(kind, pids);
    }
    return result;
}

QCoro::Task<void> DatabaseManager::discoverServices(QPointer<QObject> requester)
{
    const bool hadRequester = !requester.isNull();
    ++m_discoveringCount;
    if (m_discoveringCount == 1)
        announce(&DatabaseManager::isDiscoveringChanged);

    QMap<DatabaseKind, qint64> ports;
    for (const DatabaseServiceModel &service : std::as_const(m_services)) {
        if (!ports.contains(service.kind))
            ports.insert(service.kind, service.port);
    }
    // Reverb's project is found here; only its port and process are probed off the thread.
    const std::optional<Site> site = reverbSite();
    const std::optional<QString> issue = reverbIssue(site);
    const QString project = site ? QDir::cleanPath(QFileInfo(site->path).canonicalFilePath())
                                 : QString();

    QPointer<DatabaseManager> self(this);
    // The kinds are examined side by side: each waits mostly on pgrep.
    QFuture<QList<DatabaseDiscovery>> probes = QtConcurrent::run([this, ports, project]() {
        QList<DatabaseKind> kinds = DatabaseKinds::all();
        return QtConcurrent::blockingMapped<QList<DatabaseDiscovery>>(
            kinds, [this, ports, project](DatabaseKind kind) {
                const qint64 port = ports.value(kind, DatabaseKinds::defaultPort(kind));
                if (kind != DatabaseKind::reverb)
                    return discover(kind, port);
                DatabaseDiscovery reverb;
                reverb.kind = kind;
                if (port > 0 && port <= 65535 && isPortInUse(quint16(port))) {
                    const QList<qint64> pids = matchingPids(processPattern(kind));
                    reverb.isRunning = !pids.isEmpty();
                    for (qint64 pid : pids) {
                        if (!project.isEmpty()
                            && ProcessInfo::workingDirectory(pid_t(pid)) == project)
                            reverb.ownPid = pid;
                    }
                }
                return reverb;
            });
    });
    QList<DatabaseDiscovery> results = co_await probes;
    if (!self)
        co_return;
    --m_discoveringCount;
    if (hadRequester && !requester) {
        if (m_discoveringCount == 0)
            announce(&DatabaseManager::isDiscoveringChanged);
        co_return;
    }

    // The servers held now, after the probes: one launched meanwhile is ours as well.
    const auto heldAlive = [this](DatabaseKind kind) {
        const ServerProcess *held = m_processes.value(DatabaseKinds::displayName(kind));
        return held && !held->hasExited();
    };
    QSet<DatabaseKind> adopted;
    for (DatabaseDiscovery &result : results) {
        if (result.kind == DatabaseKind::reverb && !issue && site)
            result.binaryPath = m_binaries.phpBinaryPath(site->phpVersion);
        if (result.kind == DatabaseKind::reverb)
            result.issue = issue;
        // A server of an earlier run on our own data directory is ours to manage again.
        if (result.ownPid && !heldAlive(result.kind)) {
            adopt(result.kind, *result.ownPid);
            adopted.insert(result.kind);
        }
    }

    QSet<DatabaseKind> installed;
    QMap<DatabaseKind, QString> paths;
    QMap<DatabaseKind, QString> issues;
    QSet<DatabaseKind> external;
    for (const DatabaseDiscovery &result : std::as_const(results)) {
        if (result.binaryPath) {
            installed.insert(result.kind);
            paths.insert(result.kind, *result.binaryPath);
        }
        if (result.issue)
            issues.insert(result.kind, *result.issue);
        if (result.isRunning && !heldAlive(result.kind))
            external.insert(result.kind);
    }
    if (installed != m_installedKinds || paths != m_binaryPaths || issues != m_discoveryIssues
        || external != m_externallyRunning) {
        m_installedKinds = installed;
        m_binaryPaths = paths;
        m_discoveryIssues = issues;
        m_externallyRunning = external;
        announce(&DatabaseManager::discoveryChanged);
    }
    for (const DatabaseDiscovery &result : std::as_const(results)) {
        // A server launched here says running once it answers: its readiness wait tells that.
        if (adopted.contains(result.kind) || !heldAlive(result.kind))
            setRecordRunning(result.kind, result.isRunning);
        const QString name = DatabaseKinds::displayName(result.kind);
        if ((result.binaryPath || result.isRunning)
            && m_errors.value(name).contains(u"binary not found"))
            setErrorByName(name, std::nullopt);
    }
    if (m_discoveringCount == 0)
        announce(&DatabaseManager::isDiscoveringChanged);
}

void DatabaseManager::adopt(DatabaseKind kind, qint64 pid)
{
    ServerProcess *process
        = ServerProcess::adopt(DatabaseKinds::displayName(kind), pid_t(pid), this);
    if (kind == DatabaseKind::postgresql)
        process->setStopSignal(SIGINT);
    track(kind, process);
}
