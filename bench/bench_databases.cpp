// SPDX-License-Identifier: GPL-3.0-or-later
//
// The database services' hot paths:
//  - a discovery with every service's port taken by a matching process, among about 2,000
//    processes, against one pgrep -f run in a shell;
//  - the first start of MariaDB and PostgreSQL to ready (initialisation included) against the
//    same steps by hand until mariadb-admin ping / pg_isready answer;
//  - the application's memory while a managed PostgreSQL writes 10,000 lines of standard error.
// Each reports the longest stall of the event loop meanwhile (a 1 ms timer's largest gap).

#include "databasetestbed.h"
#include "stallmeter.h"
#include "testenvironment.h"

#include "childprocess.h"
#include "databases/serverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdio>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a difference is never negative.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the folders in /proc whose whole name is a number, one for each process; threads are not
// listed there.
int processCount()
{
    return int(QDir(u"/proc"_s).entryList(QDir::Dirs).filter(QRegularExpression(u"^\\d+$"_s)).size());
}

// The resident size of this process in KiB, as the kernel reports it, or -1 when it cannot be
// read.
qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Asks the condition at once and then after each 20 ms turn of the event loop, until it holds or
// the time is up. A start measured with it can therefore read some 20 ms late, the same for the
// managed way and the one by hand. With a condition that never holds it is a plain wait that keeps
// the event loop turning.
bool waitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (ready())
            return true;
        // Turns the event loop for 20 ms, so that the stall meter's timer keeps running.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

// PostgreSQL refuses to run as root, so under root the command is prefixed with setpriv, which
// switches to the postgres user. setpriv then replaces itself with the command, so the process id
// QProcess knows is the server's own and signals sent to it reach the server.
QStringList asPostgres(const QStringList &command)
{
    if (::geteuid() != 0)
        return command;
    return QStringList {u"/usr/bin/setpriv"_s, u"--reuid=postgres"_s, u"--regid=postgres"_s,
                        u"--init-groups"_s}
    + command;
}

// Eight listeners that match the services' patterns, one on each record's port.
std::vector<std::unique_ptr<QProcess>> occupyEveryPort(DatabaseTestbed &bed)
{
    std::vector<std::unique_ptr<QProcess>> servers;
    const QString folder = bed.base() + u"/impostors/"_s;
    const auto start = [&](const QString &name, const QStringList &arguments) {
        const QString program = folder + name;
        DatabaseTestbed::placeFakeServer(program);
        auto process = std::make_unique<QProcess>();
        process->start(program, arguments);
        process->waitForStarted();
        servers.push_back(std::move(process));
    };
    DatabaseManager &manager = bed.manager();
    // The ports are read from the manager's records, so the test bed must have been given its free
    // ports before this function runs.
    const auto port = [&manager](DatabaseKind kind) { return QString::number(manager.port(kind)); };
    start(u"mysqld"_s, {u"--port="_s + port(DatabaseKind::mysql)});
    start(u"mariadbd"_s, {u"--port="_s + port(DatabaseKind::mariadb)});
    start(u"postgres"_s, {u"-p"_s, port(DatabaseKind::postgresql)});
    start(u"redis-server"_s, {u"--port"_s, port(DatabaseKind::redis)});
    start(u"typesense-server"_s, {u"--port"_s, port(DatabaseKind::typesense)});
    start(u"meilisearch"_s, {u"--http-addr"_s, u"127.0.0.1:"_s + port(DatabaseKind::meilisearch)});
    start(u"minio"_s, {u"server"_s, u"--address"_s, u"127.0.0.1:"_s + port(DatabaseKind::minio)});
    start(u"artisan"_s, {u"reverb:start"_s, u"--port="_s + port(DatabaseKind::reverb)});
    // A started process is not yet listening. Waiting for each port keeps the first discovery from
    // finding some of them free; each wait gives up after five seconds.
    for (DatabaseKind kind : DatabaseKinds::all())
        waitUntil([&] { return DatabaseManager::isPortInUse(quint16(manager.port(kind))); }, 5000);
    return servers;
}

// Times discovery with as much to look through as possible: every port taken and a long process
// table. The processes it starts are ended before it returns.
void benchDiscovery()
{
    DatabaseTestbed bed;
    bed.useFreePorts();
    std::vector<std::unique_ptr<QProcess>> impostors = occupyEveryPort(bed);

    // Sleepers bring the process table to about 2,000 entries; one session of its own, ended
    // by its id.
    const int missing = std::max(0, 2000 - processCount());
    QProcess sleepers;
    sleepers.setProgram(u"/bin/sh"_s);
    // One shell starts all the sleepers in the background and waits for them: with 300 processes
    // present it starts 1,700. Should the run break off, they end by themselves after 300 seconds.
    sleepers.setArguments({u"-c"_s, u"for i in $(seq %1); do sleep 300 & done; wait"_s.arg(missing)});
    // setsid() makes the shell the leader of a new session and process group whose id is its own
    // process id. The signal to the negative id further down thus reaches the shell and every
    // sleeper, but not this program.
    sleepers.setChildProcessModifier([] { ::setsid(); });
    sleepers.start();
    // The mark lies 50 below the 2,000 aimed at, as other processes may end while the sleepers are
    // starting.
    waitUntil([&] { return processCount() >= 1950; }, 60000);
    std::printf("discovery: %d processes, every service's port taken\n", processCount());

    StallMeter stalls;
    QList<double> times;
    double worstStall = 0;
    for (int run = 0; run < 5; ++run) {
        stalls.start();
        const auto start = Clock::now();
        // waitFor() turns an event loop until the coroutine has finished, so the stall meter's
        // timer can fire in the meantime and show where discovery blocks.
        QCoro::waitFor(bed.manager().discoverServices());
        times << msSince(start);
        worstStall = std::max(worstStall, stalls.stop());
    }
    // Sorted, the five times give the best at the front, the median at index 2 and the worst at
    // the end.
    std::sort(times.begin(), times.end());
    std::printf("  discoverServices: median %.1f ms, best %.1f ms, worst %.1f ms; longest stall "
                "%.1f ms; external kinds %lld\n",
                times.at(2), times.first(), times.last(), worstStall,
                qint64(bed.manager().externallyRunningKinds().size()));

    QList<double> shell;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        runChild(u"/bin/sh"_s, {u"-c"_s, u"pgrep -f '(^|/)postgres( |$)' > /dev/null"_s});
        shell << msSince(start);
    }
    std::sort(shell.begin(), shell.end());
    // Eight single runs are not measured, only reckoned from the median: 15 ms for one gives 120
    // ms.
    std::printf("  one pgrep -f in a shell: median %.1f ms (eight one after the other: %.1f ms)\n",
                shell.at(2), 8 * shell.at(2));

    ::kill(-pid_t(sleepers.processId()), SIGTERM);
    // Collects the shell, so that it does not stay behind as an ended child of this program.
    sleepers.waitForFinished(10000);
    for (const std::unique_ptr<QProcess> &impostor : impostors) {
        impostor->terminate();
        impostor->waitForFinished(5000);
    }
}

// The manager's first start of a kind, from the switch to the record saying running.
double managedFirstStart(DatabaseKind kind, double *stall)
{
    // Every call gets a test bed of its own, so no data folder is left from an earlier round and
    // the initialisation is part of each measurement.
    DatabaseTestbed bed(DatabaseTestbed::System::real);
    bed.useFreePorts();
    StallMeter stalls;
    stalls.start();
    const auto start = Clock::now();
    bed.manager().toggle(kind);
    const bool ready = waitUntil([&] { return bed.manager().isRunning(kind); }, 120000);
    // Taken before the servers are stopped, so that shutting down is not counted.
    const double elapsed = msSince(start);
    *stall = stalls.stop();
    // A failed start prints the error the manager keeps under the kind's display name. The
    // function then returns -1, though the stall has been stored all the same.
    if (!ready)
        std::printf("  %s did not start: %s\n", qPrintable(DatabaseKinds::displayName(kind)),
                    qPrintable(bed.manager().errors().value(DatabaseKinds::displayName(kind))));
    bed.stopServers();
    return ready ? elapsed : -1;
}

// Does by hand what a first start needs: initialise a new data folder, start the server, and ask
// until it answers. The result is the time for all of it, or -1 when a step fails; the folder goes
// away with the function.
double mariadbByHand()
{
    QTemporaryDir dir(u"/tmp/calvora-bench-XXXXXX"_s);
    const QString data = dir.filePath(u"data"_s);
    const QString port = QString::number(TestPorts::freePort());
    // mariadbd does not run as root unless told to by name, so both the installer and the server
    // get this option then. Otherwise it stays empty and is not passed on.
    const QString root = ::geteuid() == 0 ? u"--user=root"_s : QString();
    const auto start = Clock::now();
    // --no-defaults has to be the first option. It keeps the machine's own configuration files
    // from changing the measurement.
    QStringList install = {u"--no-defaults"_s, u"--datadir="_s + data,
                           u"--auth-root-authentication-method=normal"_s, u"--skip-test-db"_s};
    if (!root.isEmpty())
        install << root;
    if (!runChild(u"/usr/bin/mariadb-install-db"_s, install, {}, {}, 120000).succeeded())
        return -1;
    QProcess server;
    QStringList arguments = {u"--no-defaults"_s, u"--port="_s + port, u"--datadir="_s + data,
                             u"--bind-address=127.0.0.1"_s,
                             u"--socket="_s + data + u"/mysqld.sock"_s,
                             u"--pid-file="_s + data + u"/mysqld.pid"_s};
    if (!root.isEmpty())
        arguments << root;
    // The server's messages go to the null device, so this program has no pipe to empty while it
    // waits.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(u"/usr/sbin/mariadbd"_s, arguments);
    const bool ready = waitUntil(
        [&] {
            // Each question starts a new mariadb-admin, so the time of the last, successful one is
            // part of the figure.
            return runChild(u"/usr/bin/mariadb-admin"_s,
                            {u"--host=127.0.0.1"_s, u"--port="_s + port, u"--user=root"_s, u"ping"_s})
                .succeeded();
        },
        120000);
    const double elapsed = msSince(start);
    server.terminate();
    // The server has to be gone before the temporary folder with its data is removed.
    server.waitForFinished(30000);
    return ready ? elapsed : -1;
}

double postgresByHand()
{
    QTemporaryDir dir(u"/tmp/calvora-bench-XXXXXX"_s);
    const QString data = dir.filePath(u"data"_s);
    QDir().mkpath(data);
    // A QTemporaryDir is open to its owner only. The added execute rights let the postgres user
    // pass through it to the data folder inside.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ExeGroup | QFile::ExeOther);
    if (::geteuid() == 0) {
        // initdb insists on a data folder owned by the user it runs as, so under root the folder
        // is handed to postgres first.
        if (const passwd *user = ::getpwnam("postgres"))
            (void)::chown(QFile::encodeName(data).constData(), user->pw_uid, user->pw_gid);
    }
    const QString bin = u"/usr/lib/postgresql/15/bin/"_s;
    const QString port = QString::number(TestPorts::freePort());
    const auto start = Clock::now();
    const QStringList initdb = asPostgres(
        {bin + u"initdb"_s, u"-D"_s, data, u"--auth=trust"_s, u"-U"_s, u"postgres"_s});
    if (!runChild(initdb.first(), initdb.mid(1), {}, {}, 120000).succeeded())
        return -1;
    // -k puts the socket into the data folder, which the server's user can certainly write to; the
    // usual socket folder may belong to someone else.
    const QStringList command = asPostgres({bin + u"postgres"_s, u"-p"_s, port, u"-D"_s, data,
                                            u"-h"_s, u"127.0.0.1"_s, u"-k"_s, data});
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(command.first(), command.mid(1));
    const bool ready = waitUntil(
        [&] {
            // pg_isready exits with 0 only when the server accepts connections, so a server still
            // starting up counts as not ready.
            return runChild(bin + u"pg_isready"_s, {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, port, u"-q"_s})
                .succeeded();
        },
        120000);
    const double elapsed = msSince(start);
    ::kill(pid_t(server.processId()), SIGINT);
    server.waitForFinished(30000);
    return ready ? elapsed : -1;
}

// Compares the manager's first start with the same steps by hand, for both servers. Each sample
// includes creating the data folder's contents, so the whole comparison takes a while.
void benchFirstStarts()
{
    if (!QFileInfo::exists(u"/usr/sbin/mariadbd"_s)
        || !QFileInfo::exists(u"/usr/lib/postgresql/15/bin/postgres"_s)) {
        std::printf("first start: MariaDB or PostgreSQL 15 is not installed\n");
        return;
    }
    std::printf("first start to ready (initialisation included)\n");
    // What the machine itself costs the event loop over as long a time, with nothing to do.
    StallMeter idle;
    idle.start();
    // The condition never holds, so this waits out the full ten seconds and gives a baseline for
    // reading the stalls below.
    waitUntil([] { return false; }, 10000);
    std::printf("  an idle event loop over 10 s: longest stall %.1f ms\n", idle.stop());
    for (DatabaseKind kind : {DatabaseKind::mariadb, DatabaseKind::postgresql}) {
        const auto byHand = [kind] {
            return kind == DatabaseKind::mariadb ? mariadbByHand() : postgresByHand();
        };
        // A first run by hand warms the file cache for both; then each way three times,
        // alternating, and the best of each counts.
        byHand();
        // -1 stands for no successful run yet and is replaced by the first one that succeeds.
        double managed = -1;
        double manual = -1;
        double stall = 0;
        for (int round = 0; round < 3; ++round) {
            double roundStall = 0;
            const double managedRun = managedFirstStart(kind, &roundStall);
            const double manualRun = byHand();
            // Keeps the lowest successful time: -1, 2100 and 1900 in three rounds give 1900.
            if (managedRun >= 0 && (managed < 0 || managedRun < managed))
                managed = managedRun;
            if (manualRun >= 0 && (manual < 0 || manualRun < manual))
                manual = manualRun;
            // Unlike the times, the stall keeps its worst value over the rounds, since a single
            // long one is what a user would notice.
            stall = std::max(stall, roundStall);
        }
        // With 1,500 ms by hand the limit is 1500 * 1.2 + 100 = 1,900 ms. It is printed for the
        // reader and not enforced.
        std::printf("  %-10s managed %.0f ms (longest stall %.1f ms), by hand %.0f ms, "
                    "limit 1.2x + 100 ms = %.0f ms\n",
                    qPrintable(DatabaseKinds::displayName(kind)), managed, stall, manual,
                    manual * 1.2 + 100);
    }
}

// Makes a managed server write a lot to its standard error and compares this program's resident
// memory before and after, beside the size of the tail that the server process object keeps.
void benchErrorOutputMemory()
{
    if (!QFileInfo::exists(u"/usr/lib/postgresql/15/bin/postgres"_s))
        return;
    DatabaseTestbed bed(DatabaseTestbed::System::real);
    bed.useFreePorts();
    DatabaseManager &manager = bed.manager();
    manager.toggle(DatabaseKind::postgresql);
    if (!waitUntil([&] { return manager.isRunning(DatabaseKind::postgresql); }, 120000)) {
        std::printf("stderr memory: PostgreSQL did not start\n");
        return;
    }
    ServerProcess *server = manager.process(DatabaseKind::postgresql);
    // Taken once the server runs, so the cost of starting it is not mixed into the difference.
    const qint64 before = residentKiB();
    // Every statement of the session is logged on the server's standard error.
    QByteArray script = "SET log_statement = 'all';\n";
    // The numbers run from 0 to 9999, and the last one is what the wait for the final lines looks
    // for.
    for (int i = 0; i < 10000; ++i)
        script += "SELECT " + QByteArray::number(i) + " AS statement_number_for_the_log;\n";
    QProcess psql;
    psql.start(u"/usr/bin/psql"_s,
               {u"-X"_s, u"-q"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                QString::number(manager.port(DatabaseKind::postgresql)), u"-U"_s, u"postgres"_s,
                u"-d"_s, u"postgres"_s, u"-o"_s, u"/dev/null"_s});
    psql.waitForStarted();
    psql.write(script);
    // The end of input makes psql leave once it has worked through the script; the channel closes
    // only after the queued text has been written.
    psql.closeWriteChannel();
    // Waits by turning the event loop, so that the script is fed to psql and the server's output
    // is taken in at the same time.
    waitUntil([&] { return psql.state() == QProcess::NotRunning; }, 120000);
    // Let the last lines arrive.
    waitUntil([&] { return server->errorOutput().contains(u"statement_number_for_the_log"_s)
                           && server->errorOutput().contains(u"SELECT 9999 "_s); },
              30000);
    const qint64 after = residentKiB();
    // The size of the output is an estimate of 72 bytes a line: 10,000 * 72 / 1024 is about 703
    // KiB.
    std::printf("stderr memory: 10,000 logged statements (about %d KiB of output); kept tail "
                "%lld KiB; resident %lld KiB before, %lld KiB after (%+lld KiB)\n",
                int(10000 * 72 / 1024), qint64(server->errorTailSize() / 1024), before, after,
                after - before);
    bed.stopServers();
}

} // namespace

// The environment variables are set before the first test bed is made. The three measurements each
// build their own beds and share nothing, apart from the memory of this process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("XCTestConfigurationFilePath", "bench");
    qputenv("CALVORA_FAKE_SERVER", CALVORA_FAKE_SERVER);
    benchDiscovery();
    benchFirstStarts();
    benchErrorOutputMemory();
    return 0;
}
