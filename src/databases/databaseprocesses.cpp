// SPDX-License-Identifier: GPL-3.0-or-later
// Engine processes: start, readiness, exit and stop.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "databases/databasesecrets.h"
#include "databases/serverprocess.h"
#include "databases/serverreadiness.h"
#include "provisioning/binarydownloadmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Launches, watches and stops local server processes, keeping at most one current process per kind
// in m_processes. A start runs from startService or launchService through runLaunch to
// startProcess, which hands the process to track and then to the readiness loop. A stop takes the
// process out of m_processes and parks it in m_stopping until it exits, and the next start of that
// kind waits for it there. The manager can be destroyed while a coroutine is suspended, so the
// long-running ones hold a QPointer to it and test that before they touch members again.
constexpr auto readinessPollInterval = 100ms;

// How long one readiness question may take; a server that does not answer in this time is
// asked again until its limit.
constexpr auto readinessProbeTimeout = 1s;

// Groups the three SQL engines. The answer decides several things at once: whether a binary is
// probed, whether a socket directory is needed, whether an "Initializing" status shows, whether
// the port is checked a second time, and which readiness limit applies.
bool usesOwnInitialisation(DatabaseKind kind)
{
    return kind == DatabaseKind::mysql || kind == DatabaseKind::mariadb
        || kind == DatabaseKind::postgresql;
}

} // namespace

// Carries the port that checkLaunch examined, so the later steps of one launch use that same
// number even if the configured port changes while the launch is suspended.
struct DatabaseManager::LaunchPlan
{
    qint64 port = 0;
};

// Gives null when no process is tracked. A server that was asked to stop has already left
// m_processes and is not returned, even if it is still shutting down.
ServerProcess *DatabaseManager::process(DatabaseKind kind) const
{
    return m_processes.value(DatabaseKinds::displayName(kind));
}

// Finds the kind configured on this port and returns its socket only if the file exists. MySQL is
// tried first; if both kinds share the port, a missing MySQL socket lets MariaDB's be found.
std::optional<QString> DatabaseManager::mysqlSocket(qint64 port) const
{
    for (const DatabaseKind kind : {DatabaseKind::mysql, DatabaseKind::mariadb}) {
        if (this->port(kind) != port)
            continue;
        const std::optional<QString> socket = socketPath(kind, port);
        if (socket && QFileInfo::exists(*socket))
            return socket;
    }
    return std::nullopt;
}

// Builds the arguments without the program itself. socketDirectory is used by the SQL engines
// alone; startProcess passes an empty string for the others.
QStringList DatabaseManager::serverArguments(DatabaseKind kind, qint64 port,
                                             const QString &dataDirectory,
                                             const QString &socketDirectory)
{
    const QString p = QString::number(port);
    const QString d = dataDirectory;
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb: {
        // No option file of the system's own server, and a socket and pid file of its own: the
        // distribution's paths belong to its service and are not writable by the user.
        QStringList arguments = {QStringLiteral("--no-defaults"),
                                 QStringLiteral("--port=") + p,
                                 QStringLiteral("--datadir=") + d,
                                 QStringLiteral("--bind-address=127.0.0.1"),
                                 QStringLiteral("--socket=") + socketDirectory
                                     + QStringLiteral("/mysqld.sock"),
                                 QStringLiteral("--pid-file=") + d + QStringLiteral("/mysqld.pid")};
        // mysqld refuses to run as root unless it is told so explicitly.
        if (::geteuid() == 0)
            arguments << QStringLiteral("--user=root");
        return arguments;
    }
    case DatabaseKind::postgresql:
        return {QStringLiteral("-p"), p, QStringLiteral("-D"), d, QStringLiteral("-h"),
                QStringLiteral("127.0.0.1"), QStringLiteral("-k"), socketDirectory};
    case DatabaseKind::redis:
        // Redis replaces its command line by its address: the pid file is what tells a later
        // run that this server is its own.
        return {QStringLiteral("--port"),    p,
                QStringLiteral("--bind"),    QStringLiteral("127.0.0.1"),
                QStringLiteral("--dir"),     d,
                QStringLiteral("--pidfile"), d + QStringLiteral("/redis.pid")};
    case DatabaseKind::typesense:
        return {QStringLiteral("--listen-address"),
                QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"),
                p,
                QStringLiteral("--data-dir"),
                d,
                QStringLiteral("--enable-cors=true")};
    case DatabaseKind::meilisearch:
        return {QStringLiteral("--http-addr"),   QStringLiteral("127.0.0.1:") + p,
                QStringLiteral("--db-path"),     d,
                QStringLiteral("--env"),         QStringLiteral("development"),
                QStringLiteral("--no-analytics")};
    case DatabaseKind::minio:
        // MinIO listens on two ports, the service port and a console port derived from it, which
        // is why checkLaunch tests both.
        return {QStringLiteral("server"),
                QStringLiteral("--address"),
                QStringLiteral("127.0.0.1:") + p,
                QStringLiteral("--console-address"),
                QStringLiteral("127.0.0.1:") + QString::number(DatabaseKinds::consolePort(port)),
                d};
    case DatabaseKind::reverb:
        // Reverb is started through startReverb with the list from reverbArguments, so it has no
        // server arguments here.
        return {};
    }
    return {};
}

// The artisan script comes first because the list is meant for the interpreter that runs it; the
// interpreter is not part of the list.
QStringList DatabaseManager::reverbArguments(const QString &artisanPath, qint64 port)
{
    return {artisanPath, QStringLiteral("reverb:start"), QStringLiteral("--host=127.0.0.1"),
            QStringLiteral("--port=") + QString::number(port)};
}

// Starts from the application's own environment and adds to it, so whatever is not overwritten
// below is inherited by the server.
QProcessEnvironment DatabaseManager::childEnvironment(DatabaseKind kind, const QString &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the application's own programs load the libraries deployed beside them.
    const QMap<QString, QString> libraries
        = BinaryDownloadManager::libraryEnvironment(binDir(), program);
    // An inherited variable with the same name is replaced, not extended.
    for (auto it = libraries.cbegin(); it != libraries.cend(); ++it)
        environment.insert(it.key(), it.value());
    if (kind == DatabaseKind::mysql || kind == DatabaseKind::mariadb)
        environment.insert(QStringLiteral("TMPDIR"), temporaryDirectory(kind));
    // The search engines' keys go by the environment, which only the user can read: every
    // local user can read a command line.
    if (kind == DatabaseKind::typesense)
        environment.insert(QStringLiteral("TYPESENSE_API_KEY"), m_secrets->typesenseApiKey());
    if (kind == DatabaseKind::meilisearch)
        environment.insert(QStringLiteral("MEILI_MASTER_KEY"), m_secrets->meilisearchMasterKey());
    if (kind == DatabaseKind::minio) {
        // Unlike the search engines' keys, which overwrite an inherited value, MinIO's credentials
        // give way to what the user has exported. Name and password are tested separately, so
        // exporting only the user name still takes the password from m_secrets.
        if (!environment.contains(QStringLiteral("MINIO_ROOT_USER")))
            environment.insert(QStringLiteral("MINIO_ROOT_USER"), DatabaseSecrets::minioRootUser());
        if (!environment.contains(QStringLiteral("MINIO_ROOT_PASSWORD")))
            environment.insert(QStringLiteral("MINIO_ROOT_PASSWORD"),
                               m_secrets->minioRootPassword());
    }
    return environment;
}

// True only for PostgreSQL while the application runs as root; asServerUser and serverUser both
// depend on this one condition, so the launch command and the expected owner agree.
bool DatabaseManager::runsAsServerUser(DatabaseKind kind)
{
    return kind == DatabaseKind::postgresql && ::geteuid() == 0;
}

// Gives the user id under which a server of this kind runs: the application's effective user, or
// that of "postgres" when the launch switches users.
uid_t DatabaseManager::serverUser(DatabaseKind kind)
{
    if (!runsAsServerUser(kind))
        return ::geteuid();
    // getpwnam returns storage that a later lookup may overwrite, so the id is read out at once
    // and the pointer is not kept.
    const passwd *entry = ::getpwnam("postgres");
    // Without such a user no server of ours runs as it.
    return entry ? entry->pw_uid : uid_t(-1);
}

// Returns the whole command with the executable first; startProcess splits it again with
// constFirst() and mid(1). For PostgreSQL under root the first element is therefore setpriv, and
// the server program follows its options.
QStringList DatabaseManager::asServerUser(DatabaseKind kind, const QString &program,
                                          const QStringList &arguments) const
{
    // PostgreSQL refuses to run as root; its own system user runs it then. setpriv replaces
    // itself with the server, so the child is the server and gets the stop signal directly.
    if (runsAsServerUser(kind))
        return QStringList {system(QStringLiteral("/usr/bin/setpriv")),
                            QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                            QStringLiteral("--init-groups"), program}
        + arguments;
    return QStringList {program} + arguments;
}

// Looks for the dynamic loader's messages in the lowercased text, so every marker must be written
// in lower case. For example "version `GLIBC_2.38' not found" becomes "version `glibc_2.38' not
// found" and matches the last marker.
bool DatabaseManager::isLibraryLoadFailure(const QString &text)
{
    const QString lower = text.toLower();
    for (const char16_t *marker :
         {u"error while loading shared libraries", u"cannot open shared object file",
          u"symbol lookup error", u"version `glibc_"}) {
        if (lower.contains(QStringView(marker)))
            return true;
    }
    return false;
}

// Judges by the error text currently stored for the kind, so the answer turns false as soon as
// that error is cleared or replaced.
bool DatabaseManager::hasLibraryLoadProblem(DatabaseKind kind) const
{
    const std::optional<QString> error = errorMessage(kind);
    return error && isLibraryLoadFailure(*error);
}

// Rejects a path only if it is not executable or if its probe shows a library failure. The path is
// taken by value because the coroutine still needs it after suspending, when a caller's string
// could be gone.
QCoro::Task<bool> DatabaseManager::isUsableBinary(QString path, DatabaseKind kind)
{
    if (!DatabasePrograms::isExecutableFile(path))
        co_return false;
    // Programs of the distribution or of Homebrew are trusted; only our own copies, which a
    // bottle may have left without their libraries, are probed.
    if (!usesOwnInitialisation(kind) || !QDir::cleanPath(path).startsWith(binDir() + u'/'))
        co_return true;
    // Running the program with --help makes the loader resolve its libraries without starting a
    // server or touching data.
    ProcessResult result;
    try {
        QCoro::Task<ProcessResult> probe = ProcessRunner::runAsync(
            path, {QStringLiteral("--help")}, {}, QString(), initialisationTimeoutSeconds);
        result = co_await std::move(probe);
    } catch (const ProcessLaunchError &) {
        // Failing to launch the probe does not show that libraries are missing, so the file is
        // kept and the real start reports the problem.
        co_return true;
    }
    if (result.exitCode == 0)
        co_return true;
    if (isLibraryLoadFailure(result.stdErr) || isLibraryLoadFailure(result.stdOut)) {
        logDebug(QStringLiteral("Removing ") + path
                 + QStringLiteral(": its libraries cannot be loaded."));
        // Deleting the broken copy keeps later searches from picking it again; resolveBinary goes
        // on to the next candidate.
        QFile::remove(path);
        co_return false;
    }
    // A nonzero exit without a loader message says nothing about libraries, so the program still
    // counts as usable.
    co_return true;
}

// Prefers the remembered path, which is accepted without a library probe, and otherwise takes the
// first candidate that passes isUsableBinary.
QCoro::Task<std::optional<QString>> DatabaseManager::resolveBinary(DatabaseKind kind)
{
    QPointer<DatabaseManager> self(this);
    const QString known = m_binaryPaths.value(kind);
    if (!known.isEmpty() && DatabasePrograms::isExecutableFile(known))
        co_return known;
    // The list lives in the coroutine's frame, so the reference held by the loop stays valid
    // across each co_await.
    const QStringList candidates = candidateBinaryPaths(kind);
    for (const QString &candidate : candidates) {
        QCoro::Task<bool> usable = isUsableBinary(candidate, kind);
        const bool ok = co_await std::move(usable);
        // An empty result here means the manager is gone, not that no program was found; runLaunch
        // tells the two apart by testing its own pointer first.
        if (!self)
            co_return std::nullopt;
        if (ok)
            co_return candidate;
    }
    co_return std::nullopt;
}

// Does the checks that need no waiting and throws on the first that fails. Ports come before
// programs, so a busy port is reported even if the program is missing too.
DatabaseManager::LaunchPlan DatabaseManager::checkLaunch(DatabaseKind kind)
{
    const qint64 servicePort = port(kind);
    if (kind == DatabaseKind::reverb) {
        checkReverbPort(servicePort);
        return {servicePort};
    }
    QList<qint64> ports {servicePort};
    if (kind == DatabaseKind::minio)
        ports << DatabaseKinds::consolePort(servicePort);
    for (qint64 port : std::as_const(ports)) {
        // The range test guards the cast: 65616 would wrap to 80 as a quint16, and the wrong port
        // would be asked about.
        if (port > 0 && port <= 65535 && isPortInUse(quint16(port)))
            throw DatabaseError::portInUse(kind, port);
    }
    QStringList candidates = candidateBinaryPaths(kind);
    if (const QString known = m_binaryPaths.value(kind); !known.isEmpty())
        candidates.prepend(known);
    // One executable candidate is enough here. Whether its libraries load is left to
    // resolveBinary, because that probe has to wait for a child process.
    for (const QString &candidate : std::as_const(candidates)) {
        if (DatabasePrograms::isExecutableFile(candidate))
            return {servicePort};
    }
    // Reached only when nothing is executable; a file that exists without permission to run gets a
    // more precise error than a missing one.
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate))
            throw DatabaseError::binaryNotExecutable(candidate);
    }
    throw DatabaseError::binaryNotFound(kind, installHint(kind));
}

// Entries whose object has been deleted, or whose process has ended but has not yet been removed
// from the list, do not count.
bool DatabaseManager::hasStoppingServer(DatabaseKind kind) const
{
    const QString name = DatabaseKinds::displayName(kind);
    return std::any_of(m_stopping.cbegin(), m_stopping.cend(),
                       [&name](const QPointer<ServerProcess> &process) {
                           return process && !process->hasExited() && process->name() == name;
                       });
}

// Returns without waiting for the server. Failures found before the first wait are thrown to the
// caller; later ones are stored through setError. A kind that is launching or alive is left alone.
void DatabaseManager::startService(DatabaseKind kind)
{
    const QString name = DatabaseKinds::displayName(kind);
    ServerProcess *held = m_processes.value(name);
    if (m_launching.contains(name) || (held && !held->hasExited()))
        return;
    // A server of the kind that is still shutting down holds the port a moment longer: the
    // start waits for it, and checks the port after.
    const bool afterStop = hasStoppingServer(kind);
    if (kind == DatabaseKind::reverb && !afterStop) {
        startReverb(port(kind));
        setError(kind, std::nullopt);
        return;
    }
    // Run here so the caller gets the exception directly. After a stop it is skipped, since the
    // old server could still hold the port; runLaunch checks again in either case.
    if (!afterStop)
        checkLaunch(kind);
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement. The
    // discarded task keeps running, because QCoro tasks start at once and outlive their Task
    // object.
    [](QPointer<DatabaseManager> self, DatabaseKind kind) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            QCoro::Task<void> launch = self->launchService(kind);
            co_await std::move(launch);
        } catch (const std::exception &error) {
            failure = DatabaseErrors::describe(error);
        }
        // On success failure is empty, which clears an older error. The readiness loop may still
        // set a new one later.
        if (self)
            self->setError(kind, failure);
    }(QPointer<DatabaseManager>(this), kind);
}

// The awaitable counterpart of startService: errors reach the awaiting caller as exceptions. If
// the kind is already launching it returns at once, so completion does not prove that the other
// launch has finished.
QCoro::Task<void> DatabaseManager::launchService(DatabaseKind kind)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    ServerProcess *held = m_processes.value(name);
    if (m_launching.contains(name) || (held && !held->hasExited()))
        co_return;
    if (kind == DatabaseKind::reverb) {
        QCoro::Task<void> stopping = awaitStoppingServers(kind);
        co_await std::move(stopping);
        if (!self)
            throw DatabaseError::abandoned(kind);
        startReverb(port(kind));
        co_return;
    }
    QCoro::Task<void> run = runLaunch(kind);
    co_await std::move(run);
}

// Takes one launch through its steps in order: wait for the old server, check, find the program,
// initialise the data, start. It finishes when the process runs, not when the server answers.
QCoro::Task<void> DatabaseManager::runLaunch(DatabaseKind kind)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    // Set before the first suspension, so a second start request arriving meanwhile sees the mark
    // and backs off.
    m_launching.insert(name);
    updateStarting();
    // Ends the launch's marks on every way out, the thrown ones included.
    struct Launching
    {
        QPointer<DatabaseManager> manager;
        QString name;
        ~Launching()
        {
            if (!manager)
                return;
            manager->m_launching.remove(name);
            manager->updateStarting();
            // Only the launch's own "Initializing" text is removed; a different status set for the
            // kind in the meantime stays.
            if (manager->m_installationStatus.value(name).startsWith(u"Initializing "))
                manager->setStatus(name, std::nullopt);
        }
    } launching {self, name};

    // A server of the kind still shutting down holds the port a little longer.
    QCoro::Task<void> stopping = awaitStoppingServers(kind);
    co_await std::move(stopping);
    if (!self)
        throw DatabaseError::abandoned(kind);
    // This check counts even if startService has already made one, because time has passed and the
    // old server has now had its chance to release the port.
    const LaunchPlan plan = checkLaunch(kind);

    const bool initialises = usesOwnInitialisation(kind);
    if (initialises) {
        // A socket the kernel cannot take stops the start before any data folder is made for it.
        (void)socketDirectory(kind, plan.port);
        setStatus(name, QStringLiteral("Initializing ") + name + QStringLiteral("…"));
    }
    QCoro::Task<std::optional<QString>> resolving = resolveBinary(kind);
    const std::optional<QString> program = co_await std::move(resolving);
    if (!self)
        throw DatabaseError::abandoned(kind);
    if (!program)
        throw DatabaseError::binaryNotFound(kind, installHint(kind));
    publishLaunched(kind, *program);

    QCoro::Task<void> initialising = initializeDataDirectory(kind, *program);
    co_await std::move(initialising);
    if (!self)
        throw DatabaseError::abandoned(kind);
    // The initialisation took its time: the port is looked at again.
    if (initialises && isPortInUse(quint16(plan.port)))
        throw DatabaseError::portInUse(kind, plan.port);
    QCoro::Task<void> starting = startProcess(kind, *program, plan.port);
    co_await std::move(starting);
}

// Spawns the server, waits up to ten seconds for the process to exist, and only then makes it the
// kind's current one. Until track runs, no exit handler is attached to it, so a failed start is
// cleaned up here.
QCoro::Task<void> DatabaseManager::startProcess(DatabaseKind kind, QString program, qint64 port)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    const QString data = dataDirectory(kind);
    const QString sockets = usesOwnInitialisation(kind) ? socketDirectory(kind, port) : QString();
    const QStringList command
        = asServerUser(kind, program, serverArguments(kind, port, data, sockets));
    logDebug(QStringLiteral("Starting ") + name + QStringLiteral(" (") + program
             + QStringLiteral(") on 127.0.0.1:") + QString::number(port));
    QPointer<ServerProcess> server = ServerProcess::spawn(
        name, command.constFirst(), command.mid(1), childEnvironment(kind, program), QString(), this);
    QCoro::Task<bool> starting = server->waitUntilStarted(std::chrono::seconds(10));
    const bool started = co_await std::move(starting);
    if (!self || !server)
        throw DatabaseError::abandoned(kind);
    if (!started) {
        // The reason is copied before the object is killed and deleted, as it is needed for the
        // exception.
        const QString reason = server->startError();
        // One that is still on its way after all this time is not left running unwatched.
        server->kill();
        delete server.data();
        throw ProcessLaunchError(ENOENT, command.constFirst(),
                                 command.constFirst() + QStringLiteral(": ") + reason);
    }
    // For PostgreSQL SIGINT means a fast shutdown that disconnects clients; with SIGTERM it would
    // wait for every session to end by itself.
    if (kind == DatabaseKind::postgresql)
        server->setStopSignal(SIGINT);
    // Must come before waitUntilReady, whose first test ends the loop if this process is not the
    // one in m_processes.
    track(kind, server);
    // Deliberately not awaited: the launch is over now, and readiness or a timeout is reported
    // later through the record and the error.
    waitUntilReady(server, port, kind);
}

// Makes the process the current one of its kind. A different predecessor is asked to stop and
// moves to m_stopping, so its later exit does not touch the new server's state.
void DatabaseManager::track(DatabaseKind kind, ServerProcess *process)
{
    const QString name = DatabaseKinds::displayName(kind);
    if (ServerProcess *previous = m_processes.take(name); previous && previous != process) {
        previous->requestStop();
        m_stopping.append(previous);
    }
    m_processes.insert(name, process);
    updateStarting();
    connect(process, &ServerProcess::exited, this,
            [this, kind, process](int status) { handleProcessExit(kind, process, status); });
    // A server that ended while it was being started is handled all the same.
    if (process->hasExited())
        QMetaObject::invokeMethod(
            this, [this, kind, process] { handleProcessExit(kind, process, process->exitStatus()); },
            Qt::QueuedConnection);
}

// Runs for current and for replaced processes alike. Both are removed from m_stopping and deleted,
// but only the current one may change the record or set an error.
void DatabaseManager::handleProcessExit(DatabaseKind kind, ServerProcess *process, int status)
{
    const QString name = DatabaseKinds::displayName(kind);
    m_stopping.removeAll(process);
    // Deletion is deferred because this can run inside the process's own exited signal, where
    // deleting the sender directly would pull it from under the running call.
    process->deleteLater();
    // A server that was stopped or replaced meanwhile no longer speaks for the kind.
    if (m_processes.value(name) != process)
        return;
    m_processes.remove(name);
    setRecordRunning(kind, false);
    updateStarting();
    // Exit code 0 or a requested stop is a normal end and leaves no error message.
    if (status == 0 || process->isStopRequested())
        return;
    if (kind == DatabaseKind::reverb) {
        handleReverbExit(process, status, process->property("siteName").toString());
        return;
    }
    // The server's own error output is preferred; the exit code is shown only if it printed
    // nothing.
    const QString output = process->errorOutput();
    setError(kind, !output.isEmpty()
                 ? output
                 : name + QStringLiteral(" exited with code ") + QString::number(status)
                     + QStringLiteral(". Check the service logs."));
}

// Asks the server repeatedly until it answers, ends, is replaced, or its limit passes. Only a good
// answer marks the record as running.
QCoro::Task<void> DatabaseManager::waitUntilReady(QPointer<ServerProcess> process, qint64 port,
                                                  DatabaseKind kind)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    const auto limit = usesOwnInitialisation(kind) ? m_readinessDatabases : m_readinessOthers;
    // The steady clock keeps the limit correct when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Ended or replaced: the exit handler (or the newer server) speaks for the kind.
        if (!self || !process || process->hasExited() || m_processes.value(name) != process)
            co_return;
        // The engine's own answer, off the main thread: the clients block until it comes.
        QFuture<bool> probe = QtConcurrent::run([kind, port] {
            // The worker thread uses only the copied kind and port, so it needs neither the
            // manager nor the process to stay alive. A port outside the range counts as no answer.
            return port > 0 && port <= 65535
                && ServerReadiness::answers(kind, quint16(port), readinessProbeTimeout);
        });
        const bool ready = co_await probe;
        // Tested again because anything may have happened during the probe; without it, an answer
        // could be credited to a server that has since been stopped or replaced.
        if (!self || !process || process->hasExited() || m_processes.value(name) != process)
            co_return;
        // Looked at before the deadline, so a positive answer that arrives slightly late still
        // counts, and at least one probe is always judged.
        if (ready) {
            setRecordRunning(kind, true);
            setError(kind, std::nullopt);
            co_return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            setError(kind, name + QStringLiteral(" did not become ready on 127.0.0.1:")
                               + QString::number(port) + u'.');
            // The server leaves m_processes here, so its coming exit does not overwrite the
            // timeout message just set.
            terminateProcess(kind);
            co_return;
        }
        co_await QCoro::sleepFor(readinessPollInterval);
    }
}

// Asks the server to stop and returns without waiting. Taking it out of m_processes first means
// that its exit is no longer reported as a failure; a kind with no tracked process is a no-op.
void DatabaseManager::terminateProcess(DatabaseKind kind)
{
    ServerProcess *process = m_processes.take(DatabaseKinds::displayName(kind));
    if (!process)
        return;
    process->requestStop();
    // An ended process is released here; a living one goes to m_stopping, where handleProcessExit
    // removes and deletes it once it ends.
    if (process->hasExited())
        process->deleteLater();
    else
        m_stopping.append(process);
    setRecordRunning(kind, false);
    updateStarting();
}

void DatabaseManager::stopAllProcesses()
{
    // Iterates over a copy of the names, because terminateProcess removes entries from m_processes
    // during the loop.
    const QStringList names = m_processes.keys();
    for (const QString &name : names) {
        if (const std::optional<DatabaseKind> kind = DatabaseKinds::fromDisplayName(name))
            terminateProcess(*kind);
    }
}

// Waits for the servers of this kind one after another and kills those that outlast the grace
// period. With two of them still stopping, the waits add up.
QCoro::Task<void> DatabaseManager::awaitStoppingServers(DatabaseKind kind)
{
    const QString name = DatabaseKinds::displayName(kind);
    // A copy is needed, as exit handlers remove entries from m_stopping while this coroutine is
    // suspended.
    const QList<QPointer<ServerProcess>> stopping = m_stopping;
    for (const QPointer<ServerProcess> &process : stopping) {
        if (!process || process->name() != name)
            continue;
        QCoro::Task<bool> ended = process->waitForExit(std::chrono::seconds(stopGraceSeconds));
        // A vanished object counts as ended, since handleProcessExit deletes processes after their
        // exit.
        if (co_await std::move(ended) || !process)
            continue;
        logDebug(name + QStringLiteral(" did not stop within ") + QString::number(stopGraceSeconds)
                 + QStringLiteral(" s; killing it."));
        process->kill();
        // The wait after the kill is bounded and its result is ignored; a launch that follows
        // finds out from its own port check whether the port is free.
        QCoro::Task<bool> killed = process->waitForExit(2s);
        co_await std::move(killed);
    }
}

// Also waits for servers of this kind that an earlier call had already asked to stop.
QCoro::Task<void> DatabaseManager::stopAndWait(DatabaseKind kind)
{
    terminateProcess(kind);
    QCoro::Task<void> stopping = awaitStoppingServers(kind);
    co_await std::move(stopping);
}

// Stops the kind if its record says running or a process of ours is alive, and starts it
// otherwise. The second condition lets a server that is not ready yet be stopped as well.
void DatabaseManager::toggle(DatabaseKind kind)
{
    const DatabaseServiceModel *service = record(kind);
    if (!service)
        return;
    const QString name = DatabaseKinds::displayName(kind);
    ServerProcess *held = m_processes.value(name);
    const bool managedAlive = held && !held->hasExited();
    if (service->isRunning || managedAlive) {
        // A server marked as external is refused only while no process of our own is alive; there
        // is then nothing here that could be stopped.
        if (m_externallyRunning.contains(kind) && !managedAlive) {
            setError(kind, name + QStringLiteral(" is running outside Calvora on port ")
                               + QString::number(service->port)
                               + QStringLiteral(". Stop it with the tool that started it before "
                                                "managing it here."));
            return;
        }
        terminateProcess(kind);
        // Needed even after terminateProcess, which returns early without touching the record when
        // no process is tracked.
        setRecordRunning(kind, false);
        return;
    }
    try {
        // The catch handles only what startService throws directly; failures after its first wait
        // are stored by its own coroutine.
        startService(kind);
    } catch (const std::exception &error) {
        setError(kind, DatabaseErrors::describe(error));
    }
}
