// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery: which server programs are installed, and which services already answer.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "databases/serverprocess.h"
#include "databases/serverreadiness.h"
#include "platform/ownprocesses.h"
#include "platform/processinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <tuple>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The port a server's arguments name ("--port=N" or "--port N"), if any.
std::optional<qint64> namedPort(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString value;
        if (arguments.at(i).startsWith(u"--port="))
            value = arguments.at(i).mid(7);
        else if (arguments.at(i) == u"--port" && i + 1 < arguments.size())
            value = arguments.at(i + 1);
        else
            continue;
        bool ok = false;
        const qint64 port = value.toLongLong(&ok);
        if (ok)
            return port;
    }
    return std::nullopt;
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

// How long discovery waits for the engine's answer on a port whose holder it cannot see.
constexpr auto ownerlessProbeTimeout = std::chrono::milliseconds(1000);

// The names the kernel keeps for the kind's server process (at most 15 characters, so
// "typesense-server" is kept as "typesense-serve").
QStringList engineProcessNames(DatabaseKind kind)
{
    constexpr qsizetype kernelNameLength = 15;
    QStringList names;
    if (kind == DatabaseKind::mysql || kind == DatabaseKind::mariadb)
        names << QStringLiteral("mysqld") << QStringLiteral("mariadbd");
    else
        names << DatabaseKinds::serverProgram(kind);
    for (QString &name : names)
        name.truncate(kernelNameLength);
    return names;
}

} // namespace

// The command lines of the processes that live now, read in one pass over /proc: every kind's
// pattern is matched against the same reading, as pgrep -f matches them (the arguments joined
// by blanks).
struct DatabaseProcessTable
{
    struct Entry
    {
        qint64 pid = 0;
        QStringList arguments;
        QString commandLine;
    };
    QList<Entry> entries;

    static DatabaseProcessTable read()
    {
        DatabaseProcessTable table;
        const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        const qint64 self = ::getpid();
        for (const QString &name : names) {
            bool ok = false;
            const qint64 pid = name.toLongLong(&ok);
            if (!ok || pid <= 0 || pid == self)
                continue;
            QStringList arguments = ProcessInfo::arguments(pid_t(pid));
            if (arguments.isEmpty())
                continue;
            const QString joined = arguments.join(u' ');
            table.entries.append({pid, std::move(arguments), joined});
        }
        return table;
    }

    QList<qint64> matching(const QString &pattern) const
    {
        const QRegularExpression expression(pattern);
        QList<qint64> pids;
        for (const Entry &entry : entries) {
            if (expression.match(entry.commandLine).hasMatch())
                pids.append(entry.pid);
        }
        return pids;
    }

    QStringList argumentsOf(qint64 pid) const
    {
        for (const Entry &entry : entries) {
            if (entry.pid == pid)
                return entry.arguments;
        }
        return {};
    }
};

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

bool DatabaseManager::isEngineProcess(DatabaseKind kind, qint64 pid,
                                      const DatabaseProcessTable &table)
{
    // Reverb runs in PHP: only its command line says which PHP program it is.
    if (kind == DatabaseKind::reverb)
        return QRegularExpression(processPattern(kind))
            .match(table.argumentsOf(pid).join(u' '))
            .hasMatch();
    return engineProcessNames(kind).contains(ProcessInfo::name(pid_t(pid)));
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

namespace {

// The server among `pids` (processes of its kind) that works on the data folder as `user`, the
// user a server of ours runs as: the live pid of the folder's pid file, unless the file is older
// than the process, else one that names the folder in its arguments, else one working in it
// (Redis replaces its arguments by its address, and every server changes into its folder).
std::optional<qint64> serverOnFolder(const QString &folder, uid_t user,
                                     const DatabaseProcessTable &table, QList<qint64> pids)
{
    pids.removeIf([user](qint64 pid) { return !OwnProcesses::runsAs(pid_t(pid), user); });
    for (const QString &pidFile : {QStringLiteral("/mysqld.pid"), QStringLiteral("/postmaster.pid"),
                                   QStringLiteral("/redis.pid")}) {
        const std::optional<pid_t> pid = ProcessInfo::readPidFileFirstLine(folder + pidFile);
        if (pid && pids.contains(qint64(*pid)) && ProcessInfo::isAlive(*pid)
            && OwnProcesses::startedBeforeWritten(*pid, folder + pidFile))
            return qint64(*pid);
    }
    for (qint64 pid : pids) {
        if (namesFolder(table.argumentsOf(pid), folder))
            return pid;
    }
    const QString clean = QDir::cleanPath(folder);
    for (qint64 pid : pids) {
        if (ProcessInfo::workingDirectory(pid_t(pid)) == clean)
            return pid;
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> DatabaseManager::ownServerPid(DatabaseKind kind,
                                                    const DatabaseProcessTable &table,
                                                    const QList<qint64> &pids) const
{
    return serverOnFolder(dataFolderPath(kind), serverUser(kind), table, pids);
}

std::function<QSet<qint64>()> DatabaseManager::ownServerFinder() const
{
    QList<std::tuple<QString, QString, uid_t>> folders;
    for (DatabaseKind kind : DatabaseKinds::all()) {
        if (kind != DatabaseKind::reverb)
            folders.append({processPattern(kind), dataFolderPath(kind), serverUser(kind)});
    }
    return [folders] {
        const DatabaseProcessTable table = DatabaseProcessTable::read();
        QSet<qint64> own;
        for (const auto &[pattern, folder, user] : folders) {
            if (const std::optional<qint64> pid
                = serverOnFolder(folder, user, table, table.matching(pattern)))
                own.insert(*pid);
        }
        return own;
    };
}

DatabaseDiscovery DatabaseManager::discover(DatabaseKind kind, qint64 port) const
{
    return discover(kind, port, nullptr);
}

DatabaseDiscovery DatabaseManager::discover(DatabaseKind kind, qint64 port,
                                            const DatabaseProcessTable *table) const
{
    DatabaseDiscovery result;
    result.kind = kind;
    const QStringList candidates = candidateBinaryPaths(kind);
    for (const QString &candidate : candidates) {
        if (DatabasePrograms::isExecutableFile(candidate)) {
            result.binaryPath = candidate;
            break;
        }
    }
    if (!result.binaryPath && kind != DatabaseKind::reverb) {
        const auto existing = std::find_if(candidates.cbegin(), candidates.cend(),
                                           [](const QString &path) { return QFileInfo::exists(path); });
        if (existing != candidates.cend())
            result.issue = DatabaseKinds::displayName(kind)
                + QStringLiteral(" binary exists but is not executable: ") + *existing;
        else
            result.issue = DatabaseError::binaryNotFound(kind, installHint(kind)).message();
    }
    if (kind == DatabaseKind::reverb)
        result.binaryPath.reset();
    if (port <= 0 || port > 65535 || !isPortInUse(quint16(port)))
        return result;
    // Read only when some port is taken: most discoveries find every port free.
    std::optional<DatabaseProcessTable> own;
    if (!table)
        table = &own.emplace(DatabaseProcessTable::read());
    // The port belongs to the processes that hold its listening socket; any other process of
    // the kind's name serves some other port, and any other program on the port is not the
    // kind's server.
    const QList<pid_t> holders = ProcessInfo::holdingPorts({quint16(port)}, false);
    if (holders.isEmpty()) {
        // Taken, but by a process this user may not look into (the distribution's service under
        // a user of its own): the engine's own answer on the port decides.
        result.isRunning = ServerReadiness::answers(kind, quint16(port), ownerlessProbeTimeout);
        return result;
    }
    QList<qint64> pids;
    for (const pid_t pid : holders) {
        if (isEngineProcess(kind, qint64(pid), *table))
            pids.append(qint64(pid));
    }
    // Reverb is a project's artisan command, and several projects may run one: a server that
    // names another port in its arguments is not the one on this port.
    if (kind == DatabaseKind::reverb) {
        pids.removeIf([table, port](qint64 pid) {
            const std::optional<qint64> named = namedPort(table->argumentsOf(pid));
            return named && *named != port;
        });
    }
    result.isRunning = !pids.isEmpty();
    // Reverb has no data directory; its discovery tells its own servers by their project.
    if (result.isRunning && kind != DatabaseKind::reverb)
        result.ownPid = ownServerPid(kind, *table, pids);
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

    const QString project = m_reverbSitePath.value_or(QString());

    QPointer<DatabaseManager> self(this);
    QFuture<QList<DatabaseDiscovery>> probes = QtConcurrent::run([this, ports, project]() {
        const QList<DatabaseKind> kinds = DatabaseKinds::all();
        const bool anyTaken = std::any_of(kinds.cbegin(), kinds.cend(), [&ports](DatabaseKind kind) {
            const qint64 port = ports.value(kind);
            return port > 0 && port <= 65535 && isPortInUse(quint16(port));
        });
        std::optional<DatabaseProcessTable> table;
        if (anyTaken)
            table = DatabaseProcessTable::read();
        QList<DatabaseDiscovery> results;
        for (DatabaseKind kind : kinds) {
            DatabaseDiscovery result = discover(
                kind, ports.value(kind, DatabaseKinds::defaultPort(kind)), table ? &*table : nullptr);
            // A Reverb of an earlier run is ours when it runs in the chosen project.
            if (kind == DatabaseKind::reverb && result.isRunning && table && !project.isEmpty()) {
                for (qint64 pid : table->matching(processPattern(kind))) {
                    if (ProcessInfo::workingDirectory(pid_t(pid)) == project)
                        result.ownPid = pid;
                }
            }
            results << result;
        }
        return results;
    });
    m_probesInFlight.removeIf([](const QFuture<void> &probe) { return probe.isFinished(); });
    m_probesInFlight.append(QFuture<void>(probes));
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
