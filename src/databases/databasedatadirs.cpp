// SPDX-License-Identifier: GPL-3.0-or-later
// Data directories: initialise, reset, and the repair that removes our own programs.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "databases/databasesecrets.h"
#include "platform/processinfo.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCryptographicHash>

#include <pwd.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Counted in QString's UTF-16 units. It limits only the detail carried by the thrown error; the
// log gets the output in full.
constexpr qsizetype failureDetailLength = 500;

QString outputDetail(const ProcessResult &result)
{
    // Standard error wins if it holds anything but white space; standard output is the fallback
    // for programs that report their failures there.
    const QString error = result.stdErr.trimmed();
    return error.isEmpty() ? result.stdOut.trimmed() : error;
}

// The programs the repair removes from the bin folder, per kind.
QStringList managedPrograms(DatabaseKind kind)
{
    // The names are relative to the bin folder, and names that are not there do no harm. mysqld
    // stands in both the MySQL and the MariaDB list, so the repair of either kind removes the same
    // file.
    switch (kind) {
    case DatabaseKind::mysql:
        return {QStringLiteral("mysqld"), QStringLiteral("mysql"), QStringLiteral("mysqladmin"),
                QStringLiteral("mysqlcheck"), QStringLiteral("mysql_secure_installation"),
                QStringLiteral("mysql_tzinfo_to_sql")};
    case DatabaseKind::mariadb:
        return {QStringLiteral("mysqld"), QStringLiteral("mariadb"),
                QStringLiteral("mariadb-server"), QStringLiteral("mariadb-admin"),
                QStringLiteral("mariadb-dump")};
    case DatabaseKind::postgresql:
        return {QStringLiteral("postgres"), QStringLiteral("initdb"), QStringLiteral("createdb"),
                QStringLiteral("dropdb"), QStringLiteral("psql"), QStringLiteral("pg_ctl"),
                QStringLiteral("pg_dump")};
    case DatabaseKind::redis:
        return {QStringLiteral("redis-server"), QStringLiteral("redis-cli"),
                QStringLiteral("redis-benchmark")};
    case DatabaseKind::typesense:
        return {QStringLiteral("typesense-server")};
    case DatabaseKind::meilisearch:
        return {QStringLiteral("meilisearch")};
    case DatabaseKind::minio:
        return {QStringLiteral("minio")};
    case DatabaseKind::reverb:
        return {};
    }
    return {};
}

void removeEntry(const QString &path)
{
    // isDir() follows links, so the link test is needed too: a link to a folder must be removed as
    // a link, otherwise the recursive removal would empty the folder it points to.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Whether an argument names the folder or lies inside it.
bool argumentReaches(const QString &argument, const QString &folder)
{
    // Only an option is split at its equals sign: --datadir=/srv/db is compared as /srv/db, while
    // a plain path such as /srv/a=b stays whole.
    const qsizetype equals = argument.indexOf(u'=');
    const QString value = equals >= 0 && argument.startsWith(u'-') ? argument.mid(equals + 1)
                                                                   : argument;
    if (!value.startsWith(u'/'))
        return false;
    // Cleaning removes doubled slashes, dot segments and a trailing slash, so different spellings
    // of one path compare equal. The folder passed in must be cleaned already.
    const QString clean = QDir::cleanPath(value);
    // The slash belongs to the prefix: without it /data/mysql2 would count as lying inside
    // /data/mysql.
    return clean == folder || clean.startsWith(folder + u'/');
}

// A live process that works on the folder: named in its command line, working inside it, or
// holding the pid file a server keeps there. Runs off the main thread.
std::optional<qint64> processUsingFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    // The pid files come first because they name the holder directly, without a walk over all
    // processes. A file left behind by a dead server is passed over by the isAlive() test.
    for (const QString &pidFile : {QStringLiteral("/mysqld.pid"), QStringLiteral("/postmaster.pid")}) {
        const std::optional<pid_t> pid = ProcessInfo::readPidFileFirstLine(clean + pidFile);
        if (pid && *pid != ::getpid() && ProcessInfo::isAlive(*pid))
            return qint64(*pid);
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        // Processes are the numeric names in /proc; entries such as /proc/sys fail the conversion.
        // This process is left out, or it could report itself as the holder.
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        const QString cwd = ProcessInfo::workingDirectory(pid_t(pid));
        const QStringList arguments = ProcessInfo::arguments(pid_t(pid));
        // A server may be started with a relative data path, which argumentReaches() rejects; its
        // working directory can still give it away.
        const bool uses = (!cwd.isEmpty() && argumentReaches(cwd, clean))
            || std::any_of(arguments.cbegin(), arguments.cend(),
                           [&clean](const QString &argument) {
                               return argumentReaches(argument, clean);
                           });
        // Asked last, because a process can end between the listing of /proc and this point.
        if (uses && ProcessInfo::isAlive(pid_t(pid)))
            return pid;
    }
    return std::nullopt;
}

std::optional<QString> mariadbInstaller(const QString &server, const QString &homebrewBin)
{
    // The tool beside the server is preferred, so that both come from the same installation. For
    // /usr/sbin/mariadbd the order is /usr/sbin/mariadb-install-db, /usr/bin/mariadb-install-db,
    // /usr/sbin/mysql_install_db, then the search path, then Homebrew.
    const QFileInfo program(server);
    const QDir folder = program.dir();
    QStringList candidates = {folder.filePath(QStringLiteral("mariadb-install-db")),
                              // Debian keeps the server in sbin and its tools in bin.
                              QDir::cleanPath(folder.filePath(QStringLiteral("../bin/mariadb-install-db"))),
                              folder.filePath(QStringLiteral("mysql_install_db"))};
    const QString found = QStandardPaths::findExecutable(QStringLiteral("mariadb-install-db"));
    if (!found.isEmpty())
        candidates << found;
    candidates << homebrewBin + QStringLiteral("/mariadb-install-db");
    for (const QString &candidate : std::as_const(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

} // namespace

QString DatabaseManager::sharedDataRoot() const
{
    // A root set in m_sharedDataRoot takes precedence over the system path.
    return m_sharedDataRoot.isEmpty() ? system(QStringLiteral("/var/lib/calvora"))
                                      : m_sharedDataRoot;
}

QString DatabaseManager::dataFolderPath(DatabaseKind kind) const
{
    // This only works out the path and creates nothing, so socketPath() can call it freely.
    // dataDirectory() is the variant that makes the folder.
    const QString name = DatabaseKinds::lowercaseName(kind);
    const QString inside = m_config.appSupportDir() + QStringLiteral("/data/") + name;
    // Opening the application folder to the server's user would open every file in it to
    // whoever reaches the server; a cluster made there earlier (by hand) stays where it is.
    if (!runsAsServerUser(kind) || QFileInfo::exists(inside + QStringLiteral("/PG_VERSION")))
        return inside;
    return sharedDataRoot() + u'/' + name;
}

QString DatabaseManager::dataDirectory(DatabaseKind kind) const
{
    const QString folder = dataFolderPath(kind);
    // The slash after the application folder keeps a sibling whose name merely starts the same
    // from counting as inside. Only the shared location needs its root prepared.
    if (!folder.startsWith(m_config.appSupportDir() + u'/')) {
        // Passable for the server's user, listable by nobody but its owner.
        const QString root = sharedDataRoot();
        QDir().mkpath(root);
        // These permissions are 0711: others may pass through to a folder whose name they know but
        // cannot list the root. They are set on every call, so a root that already existed is
        // brought into line too.
        QFile::setPermissions(root,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                  | QFileDevice::ExeOther);
    }
    QDir().mkpath(folder);
    return folder;
}

QString DatabaseManager::temporaryDirectory(DatabaseKind kind) const
{
    const QString folder
        = m_config.appSupportDir() + QStringLiteral("/tmp/") + DatabaseKinds::lowercaseName(kind);
    QDir().mkpath(folder);
    // Mode 0700, set again on each call. initializeDataDirectory() hands this folder to the
    // bootstrap server as TMPDIR.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
    return folder;
}

namespace {

// The longest path of a Unix socket: the kernel's address holds it with its closing zero.
constexpr int longestSocketPath = int(sizeof(sockaddr_un {}.sun_path)) - 1;

QString socketName(DatabaseKind kind, qint64 port)
{
    // PostgreSQL builds this file name itself from its port, for example .s.PGSQL.5432, so the
    // text must match exactly. The MySQL name has no port in it, so servers are told apart by the
    // folder alone.
    return kind == DatabaseKind::postgresql ? QStringLiteral(".s.PGSQL.") + QString::number(port)
                                            : QStringLiteral("mysqld.sock");
}

bool fitsASocket(const QString &path)
{
    // The kernel's limit counts bytes, not characters: in UTF-8 an é takes two. On Linux the
    // address field has 108 bytes, which leaves 107 for the path.
    return QFile::encodeName(path).size() <= longestSocketPath;
}

// The folder of the runtime folder for the sockets of the servers of one data folder. The
// runtime folder is this user's alone, so the server's own user (PostgreSQL run by root) has
// none there.
std::optional<QString> runtimeSocketFolder(DatabaseKind kind, const QString &data)
{
    if (DatabaseManager::runsAsServerUser(kind))
        return std::nullopt;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    // The digest gives each data folder its own short, repeatable name, however long its path is.
    // Sixteen hex digits are kept: /run/user/1000/calvora-, the digits and /mysqld.sock come to 51
    // bytes, well under the limit.
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(data), QCryptographicHash::Sha256).toHex();
    return runtime + QStringLiteral("/calvora-") + QString::fromLatin1(digest.left(16));
}

} // namespace

std::optional<QString> DatabaseManager::socketPath(DatabaseKind kind, qint64 port) const
{
    const QString data = dataFolderPath(kind);
    const QString name = socketName(kind, port);
    // The data folder is preferred. With /mysqld.sock taking 12 bytes, a data path of up to 95
    // bytes fits on Linux; a longer one moves the socket to the runtime folder.
    if (fitsASocket(data + u'/' + name))
        return data + u'/' + name;
    const std::optional<QString> runtime = runtimeSocketFolder(kind, data);
    if (runtime && fitsASocket(*runtime + u'/' + name))
        return *runtime + u'/' + name;
    // Neither place fits, or there is no runtime folder to use. socketDirectory() turns this into
    // an error.
    return std::nullopt;
}

QString DatabaseManager::socketDirectory(DatabaseKind kind, qint64 port) const
{
    const std::optional<QString> path = socketPath(kind, port);
    // The error carries the path in the data folder rather than the one in the runtime folder,
    // along with the limit it exceeds.
    if (!path)
        throw DatabaseError::socketPathTooLong(
            kind, dataFolderPath(kind) + u'/' + socketName(kind, port), longestSocketPath);
    const QString folder = QFileInfo(*path).path();
    // Only the runtime folder is made here, closed to other users. The data folder is left to
    // dataDirectory(), which sets its own permissions.
    if (folder != dataFolderPath(kind)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
    }
    return folder;
}

QCoro::Task<void> DatabaseManager::initializeDataDirectory(DatabaseKind kind, QString program)
{
    // The manager can be destroyed while this coroutine is suspended. The pointer turns null then,
    // so it is tested after each co_await before a member is used again.
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    // This creates the folder, and it comes before the early return so that kinds without an
    // initialisation step have their folder as well.
    const QString data = dataDirectory(kind);
    if (!DatabaseKinds::needsInitialisation(kind))
        co_return;

    QString initialiser;
    QStringList arguments;
    if (kind == DatabaseKind::postgresql) {
        // initdb writes this file, so its presence means the cluster exists and the call can be
        // repeated without harm.
        if (QFileInfo::exists(data + QStringLiteral("/PG_VERSION")))
            co_return;
        logDebug(QStringLiteral("Initializing PostgreSQL cluster at ") + data
                 + QStringLiteral("..."));
        // The initdb beside the server comes first because a PostgreSQL server refuses a cluster
        // made by another major version. The search path and Homebrew are fallbacks.
        QStringList candidates
            = {QFileInfo(program).dir().filePath(QStringLiteral("initdb"))};
        if (const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
            !onPath.isEmpty())
            candidates << onPath;
        candidates << homebrewPrefix() + QStringLiteral("/bin/initdb");
        for (const QString &candidate : std::as_const(candidates)) {
            if (QFileInfo::exists(candidate)) {
                initialiser = candidate;
                break;
            }
        }
        if (initialiser.isEmpty())
            throw DatabaseError::binaryNotFound(kind, installHint(kind));
        if (runsAsServerUser(kind)) {
            // The server's own user must own its cluster.
            if (const passwd *user = ::getpwnam("postgres"))
                (void)::chown(QFile::encodeName(data).constData(), user->pw_uid, user->pw_gid);
        }
        // Trust authentication with the superuser postgres is what credentials() and envSnippet()
        // rely on when they show an empty password.
        arguments = {QStringLiteral("-D"), data, QStringLiteral("--auth=trust"),
                     QStringLiteral("-U"), QStringLiteral("postgres")};
    } else {
        // The folder of the mysql system schema serves as the marker here, as PG_VERSION does for
        // PostgreSQL.
        if (QFileInfo::exists(data + QStringLiteral("/mysql")))
            co_return;
        logDebug(QStringLiteral("Initializing data directory for ") + name + QStringLiteral(" at ")
                 + data + QStringLiteral("..."));
        bool mariadb = kind == DatabaseKind::mariadb;
        if (!mariadb) {
            // Debian's "MySQL" is MariaDB, which has no --initialize-insecure.
            ProcessResult version;
            // A launch failure is swallowed here on purpose of the flow only: the version text
            // stays empty, the program is treated as MySQL, and the real run below reports the
            // failure.
            try {
                QCoro::Task<ProcessResult> asking = ProcessRunner::runAsync(
                    program, {QStringLiteral("--version")}, {}, QString(), 30.0);
                version = co_await std::move(asking);
            } catch (const ProcessLaunchError &) {
            }
            if (!self)
                throw DatabaseError::abandoned(kind);
            mariadb = version.stdOut.contains(u"MariaDB", Qt::CaseInsensitive);
        }
        if (mariadb) {
            const std::optional<QString> installer
                = mariadbInstaller(program, homebrewPrefix() + QStringLiteral("/bin"));
            if (!installer)
                throw DatabaseError::initializationFailed(
                    kind, QStringLiteral("mariadb-install-db was not found beside ") + program
                              + u'.');
            initialiser = *installer;
            // --no-defaults has to be the first option, and it keeps the machine's own option
            // files out. The "normal" method gives root password authentication with an empty
            // password instead of tying the account to the Unix user.
            arguments = {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                         QStringLiteral("--auth-root-authentication-method=normal"),
                         QStringLiteral("--skip-test-db")};
        } else {
            initialiser = program;
            // The insecure variant creates root without a password; plain --initialize would
            // generate a random one and mark it as expired.
            arguments = {QStringLiteral("--no-defaults"), QStringLiteral("--initialize-insecure"),
                         QStringLiteral("--datadir=") + data};
        }
        // mysqld refuses to run as root unless it is told so explicitly.
        if (::geteuid() == 0)
            arguments << QStringLiteral("--user=root");
    }

    // asServerUser() returns the complete command line, program first, which is why it is taken
    // apart again into constFirst() and mid(1) below.
    const QStringList command = asServerUser(kind, initialiser, arguments);
    // The bootstrap server takes its temporary folder from the environment, as the server does
    // (mariadb-install-db would split a --tmpdir path at its spaces).
    QMap<QString, QString> environment;
    if (kind != DatabaseKind::postgresql)
        environment.insert(QStringLiteral("TMPDIR"), temporaryDirectory(kind));
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<ProcessResult> running = ProcessRunner::runAsync(
        command.constFirst(), command.mid(1), environment, QString(), initialisationTimeoutSeconds);
    // A launch failure is thrown on as it is.
    const ProcessResult result = co_await std::move(running);
    if (!self)
        throw DatabaseError::abandoned(kind);
    // Line by line: the log writes a line feed inside one message as the two characters \n.
    const QString lead = kind == DatabaseKind::postgresql ? QStringLiteral("initdb output: ")
                                                          : QStringLiteral("MySQL init output: ");
    for (const QString &output : {result.stdOut, result.stdErr}) {
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.trimmed().isEmpty())
                logDebug(lead + line.trimmed());
        }
    }
    // The exit code alone decides. Servers write ordinary notes to standard error, so output there
    // is no sign of failure.
    if (result.exitCode == 0)
        co_return;

    QString detail = outputDetail(result);
    // A timeout is recognised by the elapsed time. The number is filled in before the program's
    // output, so percent signs in that output are not taken for placeholders; trimming drops the
    // space left when there is no output.
    if (clock.elapsed() >= qint64(initialisationTimeoutSeconds) * 1000)
        detail = QStringLiteral("the initialisation did not finish within %1 seconds. %2")
                     .arg(initialisationTimeoutSeconds)
                     .arg(detail)
                     .trimmed();
    // A program of ours that cannot load its libraries is removed, so that the panes offer
    // the installation again; a program elsewhere is never touched.
    if (isLibraryLoadFailure(detail)
        && QDir::cleanPath(initialiser).startsWith(binDir() + u'/')) {
        // The test above looks at initialiser and not at the first word of command, so the file
        // removed is the initialiser itself, and only when its cleaned path lies in the bin
        // folder.
        QFile::remove(initialiser);
        forgetInstallation(kind);
    }
    throw DatabaseError::initializationFailed(kind, detail.left(failureDetailLength));
}

QCoro::Task<bool> DatabaseManager::resetDataDirectory(DatabaseKind kind)
{
    // The steps must keep this order: stop the server, look for other processes on the folder, and
    // only then delete. True is returned only once the folder exists again; it is left for
    // initializeDataDirectory() to fill, since its marker files are gone.
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    const QString data = dataDirectory(kind);
    QCoro::Task<void> stopping = stopAndWait(kind);
    co_await std::move(stopping);
    if (!self)
        co_return false;

    // Nothing is deleted under a server that still works on the folder.
    QFuture<std::optional<qint64>> looking
        = QtConcurrent::run([data] { return processUsingFolder(data); });
    const std::optional<qint64> holder = co_await looking;
    if (!self)
        co_return false;
    if (holder) {
        setError(kind, name + QStringLiteral(" data directory ") + data
                           + QStringLiteral(" is still in use by process ")
                           + QString::number(*holder)
                           + QStringLiteral(". Stop that process, then reset again; nothing was "
                                            "deleted."));
        co_return false;
    }
    // Deleting a large database could block the interface, hence the worker. It works on a copied
    // path, so it can finish even if the manager is destroyed meanwhile.
    QFuture<bool> replacing = QtConcurrent::run([data] {
        QDir(data).removeRecursively();
        return QDir().mkpath(data);
    });
    const bool recreated = co_await replacing;
    if (!self)
        co_return false;
    // Done before the check below, so the password is dropped even if the folder could not be made
    // again.
    if (kind == DatabaseKind::minio)
        m_secrets->forgetMinioPassword();
    if (!recreated) {
        setError(kind, name + QStringLiteral(" data directory ") + data
                           + QStringLiteral(" could not be created again."));
        co_return false;
    }
    // An error from an earlier attempt would otherwise remain beside a successful reset.
    setError(kind, std::nullopt);
    logDebug(QStringLiteral("Reset data directory for ") + name + QStringLiteral(" at ") + data);
    co_return true;
}

QCoro::Task<void> DatabaseManager::removeManagedBinaries(DatabaseKind kind)
{
    // The data folder is not touched here; only programs go. The server is stopped first so that
    // none keeps running from a file that has been removed.
    QPointer<DatabaseManager> self(this);
    QCoro::Task<void> stopping = stopAndWait(kind);
    co_await std::move(stopping);
    if (!self)
        co_return;
    const QString bin = binDir();
    for (const QString &program : managedPrograms(kind))
        removeEntry(bin + u'/' + program);
    // Besides the single programs, a kind can have its own folder in bin; clientCandidatePaths()
    // looks into the bin folder of the same name.
    removeEntry(bin + u'/' + DatabaseKinds::lowercaseName(kind));
    forgetInstallation(kind);
    // remove() returns how many entries it took out, so the signal is sent only if an issue was
    // recorded for this kind.
    if (m_discoveryIssues.remove(kind) > 0)
        announce(&DatabaseManager::discoveryChanged);
    setError(kind, std::nullopt);
}
