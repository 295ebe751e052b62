// SPDX-License-Identifier: GPL-3.0-or-later
// Server processes with a stand-in server: arguments and environment, readiness, failures,
// stops, servers of an earlier run, reset and repair.
#include "databasetestbed.h"
#include "testenvironment.h"

#include "childprocess.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "databases/databaseerror.h"
#include "databases/databasesecrets.h"
#include "databases/serverprocess.h"
#include "platform/processinfo.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TstDatabaseProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void serversStartWithTheirArgumentsAndEnvironment();
    void anInheritedMinioLoginIsKept();
    void failuresShowOnTheCard_data();
    void failuresShowOnTheCard();
    void aTakenPortStartsNothing();
    void aProgramThatCannotRunSaysWhy();
    void aRequestedStopRecordsNoErrorAndFreesThePort();
    void aLateExitLeavesTheNewServerAlone();
    void stopAllEndsEveryServer();
    void aServerOfAnEarlierRunIsAdopted();
    void someoneElsesServerIsNeverStopped();
    void resetWaitsForTheServerAndEmptiesTheFolder();
    void resetKeepsAFolderAnotherProcessUses();
    void repairDeletesOnlyOwnPrograms();
    void initialisationRunsOffTheMainThreadAndReportsFailures();
    void errorOutputKeepsOnlyItsTail();

private:
    // Only valid between init() and cleanup(), while m_bed holds a testbed.
    DatabaseManager &manager() { return m_bed->manager(); }
    QString program(DatabaseKind kind) const
    {
        return m_bed->bin() + u'/' + DatabaseKinds::serverProgram(kind);
    }
    void startAndWait(DatabaseKind kind);

    std::unique_ptr<DatabaseTestbed> m_bed;
};

void TstDatabaseProcesses::init()
{
    m_bed = std::make_unique<DatabaseTestbed>();
    QVERIFY(m_bed->isValid());
    m_bed->useFreePorts();
    for (DatabaseKind kind :
         {DatabaseKind::typesense, DatabaseKind::meilisearch, DatabaseKind::minio})
        QVERIFY(DatabaseTestbed::placeFakeServer(program(kind)));
}

void TstDatabaseProcesses::cleanup()
{
    m_bed.reset();
    // The variable belongs to the whole test process. Left at "fail", it would make the servers of
    // the next test fail too; clearing it here also covers a test that returned early on a failed
    // check.
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
}

// Call this only for a stopped kind, because toggle() on a running one stops it. A failed check in
// here returns from this helper alone; the calling test goes on with its next line.
void TstDatabaseProcesses::startAndWait(DatabaseKind kind)
{
    manager().toggle(kind);
    // value() gives an empty string when no error is recorded. An error that toggle() records at
    // once, such as a taken port, therefore shows with its text and not as a bare timeout.
    QCOMPARE(manager().errors().value(DatabaseKinds::displayName(kind)), QString());
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(kind), 15000);
}

void TstDatabaseProcesses::serversStartWithTheirArgumentsAndEnvironment()
{
    // Each server is up before the next one starts, which fixes the order of the recorded starts:
    // Typesense at 0, Meilisearch at 1, MinIO at 2.
    for (DatabaseKind kind :
         {DatabaseKind::typesense, DatabaseKind::meilisearch, DatabaseKind::minio})
        startAndWait(kind);
    const QString typesensePort = QString::number(manager().port(DatabaseKind::typesense));
    const QString meiliPort = QString::number(manager().port(DatabaseKind::meilisearch));
    // Kept as a number because the console port is derived from it: a service on 9000 has its
    // console on 9001.
    const qint64 minioPort = manager().port(DatabaseKind::minio);
    DatabaseSecrets &keys = manager().secrets();
    const QString libraries = u"LD_LIBRARY_PATH="_s + m_bed->bin() + u"/lib"_s;

    // An entry holds the program name, then its arguments, then the recorded environment variables
    // as NAME=value.
    const QList<QStringList> starts = m_bed->recordedStarts();
    QCOMPARE(starts.size(), 3);
    // The search engines' keys are in their environment, never on the command line that every
    // local user can read.
    QCOMPARE(starts.at(0),
             (QStringList {u"typesense-server"_s, u"--listen-address"_s, u"127.0.0.1"_s,
                           u"--port"_s, typesensePort, u"--data-dir"_s,
                           m_bed->dataDirectory(DatabaseKind::typesense), u"--enable-cors=true"_s,
                           libraries, u"TYPESENSE_API_KEY="_s + keys.typesenseApiKey()}));
    QCOMPARE(starts.at(1),
             (QStringList {u"meilisearch"_s, u"--http-addr"_s, u"127.0.0.1:"_s + meiliPort,
                           u"--db-path"_s, m_bed->dataDirectory(DatabaseKind::meilisearch),
                           u"--env"_s, u"development"_s, u"--no-analytics"_s, libraries,
                           u"MEILI_MASTER_KEY="_s + keys.meilisearchMasterKey()}));
    // Both lists are sorted, so MinIO's entry is compared without regard to order, yet a missing,
    // extra or doubled element still fails.
    QStringList minio = starts.at(2);
    minio.sort();
    QStringList expected {u"minio"_s,
                          u"server"_s,
                          u"--address"_s,
                          u"127.0.0.1:"_s + QString::number(minioPort),
                          u"--console-address"_s,
                          u"127.0.0.1:"_s + QString::number(minioPort + 1),
                          m_bed->dataDirectory(DatabaseKind::minio),
                          u"MINIO_ROOT_USER=objstore42"_s,
                          u"MINIO_ROOT_PASSWORD="_s + keys.minioRootPassword(),
                          libraries};
    expected.sort();
    QCOMPARE(minio, expected);
    // The console answers on the port after the service's.
    QVERIFY(DatabaseManager::isPortInUse(quint16(minioPort + 1)));
    // Servers the manager started itself must not count as external, although they hold their
    // ports like any other.
    QVERIFY(manager().externallyRunningKinds().isEmpty());
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::minio), program(DatabaseKind::minio));
}

void TstDatabaseProcesses::anInheritedMinioLoginIsKept()
{
    // Set before the start, because the child receives its environment then. They are cleared as
    // soon as the server is up, so that later tests get the manager's own login again.
    qputenv("MINIO_ROOT_USER", "admin");
    qputenv("MINIO_ROOT_PASSWORD", "kept-password");
    startAndWait(DatabaseKind::minio);
    qunsetenv("MINIO_ROOT_USER");
    qunsetenv("MINIO_ROOT_PASSWORD");
    const QStringList start = m_bed->recordedStarts().constLast();
    QVERIFY(start.contains(u"MINIO_ROOT_USER=admin"_s));
    QVERIFY(start.contains(u"MINIO_ROOT_PASSWORD=kept-password"_s));
}

void TstDatabaseProcesses::failuresShowOnTheCard_data()
{
    QTest::addColumn<QString>("mode");
    // QtTest calls this function before init(), when there is no testbed to ask for a port. The
    // rows carry a placeholder, and the test fills it in.
    QTest::addColumn<QString>("error"); // %1: the port

    // With error output, the server's own line is the message; the silent row below has none, so
    // the message falls back to the exit code.
    QTest::newRow("error output") << u"fail"_s
                                  << u"fatal: meilisearch cannot open its data directory"_s;
    QTest::newRow("silent exit") << u"silent-fail"_s
                                 << u"Meilisearch exited with code 1. Check the service logs."_s;
    QTest::newRow("never ready") << u"never-bind"_s
                                 << u"Meilisearch did not become ready on 127.0.0.1:%1."_s;
    // It accepts connections, but its health route says it is not serving yet.
    QTest::newRow("listening, not ready") << u"unready"_s
                                          << u"Meilisearch did not become ready on 127.0.0.1:%1."_s;
}

void TstDatabaseProcesses::failuresShowOnTheCard()
{
    QFETCH(QString, mode);
    QFETCH(QString, error);
    // One second each, so that the rows that never become ready fail well within the 10 seconds
    // polled below.
    manager().setReadinessLimits(1s, 1s);
    qputenv("CALVORA_FAKE_SERVER_MODE", mode.toLatin1());
    manager().toggle(DatabaseKind::meilisearch);
    // Only two of the rows have the placeholder; arg() on a text without one would log a warning.
    const QString expected = error.contains(u"%1"_s)
        ? error.arg(manager().port(DatabaseKind::meilisearch))
        : error;
    QTRY_COMPARE_WITH_TIMEOUT(manager().errorMessage(DatabaseKind::meilisearch).value_or(QString()),
                              expected, 10000);
    QVERIFY(!manager().isRunning(DatabaseKind::meilisearch));
    // A server that never answered is ended, not left behind.
    QTRY_COMPARE_WITH_TIMEOUT(manager().process(DatabaseKind::meilisearch), nullptr, 10000);
    const QString folder = m_bed->dataDirectory(DatabaseKind::meilisearch);
    // Looks through the command lines of all processes for this testbed's data folder. The server
    // gets that folder after --db-path, so one left running would be found even after the manager
    // has dropped its process object.
    const auto namesFolder = [&folder] {
        const QList<pid_t> pids = ProcessInfo::allProcesses();
        return std::any_of(pids.cbegin(), pids.cend(), [&folder](pid_t pid) {
            return ProcessInfo::arguments(pid).join(u' ').contains(folder);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(!namesFolder(), 10000);
}

void TstDatabaseProcesses::aTakenPortStartsNothing()
{
    QTcpServer holder;
    // Bound before the toggle and held until the test ends, so the port is taken for certain when
    // the manager looks.
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(manager().port(DatabaseKind::typesense))));
    manager().toggle(DatabaseKind::typesense);
    // Checked without polling: the refusal has to be recorded before toggle() returns, and no
    // start may be recorded either.
    QCOMPARE(manager().errors().value(u"Typesense"_s),
             u"Typesense cannot start: port %1 on 127.0.0.1 is already in use."_s.arg(
                 holder.serverPort()));
    QCOMPARE(manager().process(DatabaseKind::typesense), nullptr);
    QVERIFY(m_bed->recordedStarts().isEmpty());
    QVERIFY(!manager().isRunning(DatabaseKind::typesense));

    // MinIO needs its console port as well.
    QTcpServer console;
    // Only the port after the service's is taken here, and that alone must prevent the start.
    QVERIFY(console.listen(QHostAddress::LocalHost,
                           quint16(manager().port(DatabaseKind::minio) + 1)));
    // startService() reports the refusal by throwing, where toggle() puts it among the errors.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, manager().startService(DatabaseKind::minio));
    QVERIFY(m_bed->recordedStarts().isEmpty());
}

void TstDatabaseProcesses::aProgramThatCannotRunSaysWhy()
{
    // Executable, but its interpreter is missing: the start fails in the system, not here.
    QVERIFY(QFile::remove(program(DatabaseKind::minio)));
    QVERIFY(DatabaseTestbed::placeScript(program(DatabaseKind::minio), "#!/no/such/interpreter\n"));
    manager().toggle(DatabaseKind::minio);
    // Polled, since the failed start may be reported only after toggle() has returned.
    QTRY_VERIFY_WITH_TIMEOUT(manager().errors().contains(u"MinIO"_s), 10000);
    // Only the path in front is compared; the reason after it is the system's wording. On a
    // mismatch the whole message is printed.
    QVERIFY2(manager().errors().value(u"MinIO"_s).startsWith(program(DatabaseKind::minio) + u": "_s),
             qPrintable(manager().errors().value(u"MinIO"_s)));
    QCOMPARE(manager().process(DatabaseKind::minio), nullptr);
    QVERIFY(!manager().isRunning(DatabaseKind::minio));
}

void TstDatabaseProcesses::aRequestedStopRecordsNoErrorAndFreesThePort()
{
    startAndWait(DatabaseKind::typesense);
    const quint16 port = quint16(manager().port(DatabaseKind::typesense));
    // A QPointer turns null when its object is deleted, so it can be watched after the manager has
    // let go of the process.
    const QPointer<ServerProcess> server = manager().process(DatabaseKind::typesense);
    QVERIFY(server);
    manager().toggle(DatabaseKind::typesense);
    // The switch shows off at once, while the server may still be shutting down; the port is free
    // only later.
    QVERIFY(!manager().isRunning(DatabaseKind::typesense));
    QTRY_VERIFY_WITH_TIMEOUT(!DatabaseManager::isPortInUse(port), 10000);
    // Its exit handled: the manager lets go of the process only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!server, 10000);
    // Checked last, because an error could still be recorded while the exit is being handled.
    QCOMPARE(manager().errorMessage(DatabaseKind::typesense), std::nullopt);
}

void TstDatabaseProcesses::aLateExitLeavesTheNewServerAlone()
{
    startAndWait(DatabaseKind::meilisearch);
    QPointer<ServerProcess> first = manager().process(DatabaseKind::meilisearch);
    // Stop and start again at once: the new start waits for the old server to let go of the
    // port, and the old server's end must not count as the new one's.
    manager().toggle(DatabaseKind::meilisearch);
    // This toggle is a start, because the one before it has already made the kind count as not
    // running.
    manager().toggle(DatabaseKind::meilisearch);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::meilisearch), 15000);
    // By the time the new server answers, the old one must have ended, as both use the same port
    // and data folder.
    QVERIFY(!first || first->hasExited());
    ServerProcess *second = manager().process(DatabaseKind::meilisearch);
    QVERIFY(second);
    QVERIFY(second != first);
    // The old server's exit handled: the manager lets go of the process only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
    // The same state is checked again now that the first exit has been handled. A handler that
    // went by the kind and not by the process would have switched the new server off or recorded
    // an error for it.
    QVERIFY(manager().isRunning(DatabaseKind::meilisearch));
    QCOMPARE(manager().process(DatabaseKind::meilisearch), second);
    QVERIFY(!second->hasExited());
    QCOMPARE(manager().errorMessage(DatabaseKind::meilisearch), std::nullopt);
}

void TstDatabaseProcesses::stopAllEndsEveryServer()
{
    startAndWait(DatabaseKind::typesense);
    startAndWait(DatabaseKind::minio);
    // Collected before the stop, because afterwards the manager may no longer hand out these
    // processes.
    QList<QPointer<ServerProcess>> servers {manager().process(DatabaseKind::typesense),
                                            manager().process(DatabaseKind::minio)};
    manager().stopAllProcesses();
    QVERIFY(!manager().isRunning(DatabaseKind::typesense));
    QVERIFY(!manager().isRunning(DatabaseKind::minio));
    // Either outcome proves the end: the object is already deleted, or it still exists and knows
    // that its process has exited.
    for (const QPointer<ServerProcess> &server : servers)
        QTRY_VERIFY_WITH_TIMEOUT(!server || server->hasExited(), 10000);
    QVERIFY(manager().errors().isEmpty());
}

void TstDatabaseProcesses::aServerOfAnEarlierRunIsAdopted()
{
    // Started on our own data folder, as the application would have before it quit.
    QProcess *earlier
        = m_bed->startOwnMeilisearch(m_bed->dataDirectory(DatabaseKind::meilisearch));
    QVERIFY(earlier);
    // The manager did not start this server, so it can learn of it only through discovery.
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(manager().isRunning(DatabaseKind::meilisearch));
    QVERIFY(!manager().externallyRunningKinds().contains(DatabaseKind::meilisearch));
    ServerProcess *adopted = manager().process(DatabaseKind::meilisearch);
    QVERIFY(adopted);
    // The same process id shows that the running server was taken over and no second one started
    // beside it.
    QCOMPARE(qint64(adopted->pid()), earlier->processId());
    // Ours again: the switch stops it.
    manager().toggle(DatabaseKind::meilisearch);
    QVERIFY(earlier->waitForFinished(10000));
    QVERIFY(!manager().isRunning(DatabaseKind::meilisearch));
    QCOMPARE(manager().errorMessage(DatabaseKind::meilisearch), std::nullopt);
}

void TstDatabaseProcesses::someoneElsesServerIsNeverStopped()
{
    // Differs from the adopted server only in its data folder, so the folder decides whether a
    // server counts as ours.
    QProcess *foreign = m_bed->startOwnMeilisearch(m_bed->base() + u"/elsewhere"_s);
    QVERIFY(foreign);
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(manager().isRunning(DatabaseKind::meilisearch));
    QVERIFY(manager().externallyRunningKinds().contains(DatabaseKind::meilisearch));
    // There is no process object for a foreign server: it shows as running, but the manager holds
    // nothing it could stop.
    QCOMPARE(manager().process(DatabaseKind::meilisearch), nullptr);
    // For a server of our own this would be a stop; here it must only leave a message.
    manager().toggle(DatabaseKind::meilisearch);
    QCOMPARE(manager().errors().value(u"Meilisearch"_s),
             u"Meilisearch is running outside Calvora on port %1. Stop it with the tool that "
             "started it before managing it here."_s.arg(manager().port(DatabaseKind::meilisearch)));
    manager().stopAllProcesses();
    // waitForFinished() returns false when the time runs out, which is the wanted result. The 300
    // ms give a wrongly sent stop time to take effect.
    QVERIFY(!foreign->waitForFinished(300));
    QCOMPARE(foreign->state(), QProcess::Running);
}

void TstDatabaseProcesses::resetWaitsForTheServerAndEmptiesTheFolder()
{
    startAndWait(DatabaseKind::typesense);
    const QString folder = m_bed->dataDirectory(DatabaseKind::typesense);
    // Gives the reset something to delete; without it, the check for an empty folder could pass
    // although nothing was done.
    QVERIFY(TestFiles::write(folder + u"/collection.dat"_s, "data"));
    QPointer<ServerProcess> server = manager().process(DatabaseKind::typesense);
    QVERIFY(Waiting::awaited(manager().resetDataDirectory(DatabaseKind::typesense)));
    // The server had ended before anything was deleted.
    QVERIFY(!server || server->hasExited());
    // The folder itself must survive the reset; only its contents go.
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QDir(folder).isEmpty());
    QCOMPARE(manager().errorMessage(DatabaseKind::typesense), std::nullopt);
    QVERIFY(!manager().isRunning(DatabaseKind::typesense));
}

void TstDatabaseProcesses::resetKeepsAFolderAnotherProcessUses()
{
    const QString folder = m_bed->dataDirectory(DatabaseKind::redis);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::write(folder + u"/dump.rdb"_s, "REDIS"));
    QProcess holder;
    // A process the manager knows nothing about, with the folder among its arguments. It sleeps
    // long enough to be alive during the reset.
    holder.start(testChildProgram(), {u"tag"_s, folder, u"sleep"_s, u"30"_s});
    QVERIFY(holder.waitForStarted());
    // The reset reports its refusal as false, and the message names the folder and the process
    // that prevented it.
    QVERIFY(!Waiting::awaited(manager().resetDataDirectory(DatabaseKind::redis)));
    QCOMPARE(manager().errors().value(u"Redis"_s),
             u"Redis data directory %1 is still in use by process %2. Stop that process, then "
             "reset again; nothing was deleted."_s.arg(folder)
                 .arg(holder.processId()));
    QCOMPARE(TestFiles::read(folder + u"/dump.rdb"_s), QByteArray("REDIS"));
    // Ended here because the destructor of a QProcess that is still running would warn and kill
    // it.
    holder.kill();
    holder.waitForFinished();
}

void TstDatabaseProcesses::repairDeletesOnlyOwnPrograms()
{
    // A second copy outside the bin folder, which the repair must leave alone and discovery must
    // find afterwards.
    const QString system = m_bed->system(u"/usr/local/bin/typesense-server"_s);
    QVERIFY(DatabaseTestbed::placeFakeServer(system));
    // Another program of the same kind under a different name; the repair has to remove it along
    // with the server.
    QVERIFY(DatabaseTestbed::placeScript(m_bed->bin() + u"/typesense"_s, "#!/bin/sh\n"));
    startAndWait(DatabaseKind::typesense);
    QPointer<ServerProcess> server = manager().process(DatabaseKind::typesense);
    QVERIFY(Waiting::succeeds(manager().removeManagedBinaries(DatabaseKind::typesense)));
    QVERIFY(!server || server->hasExited());
    // exists() follows links and is false for one whose target is gone, so it would miss a
    // leftover link. isSymLink() looks at the link itself.
    QVERIFY(!QFileInfo(program(DatabaseKind::typesense)).isSymLink());
    QVERIFY(!QFileInfo::exists(m_bed->bin() + u"/typesense"_s));
    QVERIFY(QFileInfo(system).isSymLink());
    QVERIFY(!manager().installedKinds().contains(DatabaseKind::typesense));
    // With our own copy gone, a new discovery has to fall back to the one in the system folder.
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::typesense), system);
}

void TstDatabaseProcesses::initialisationRunsOffTheMainThreadAndReportsFailures()
{
    // Our own MySQL whose libraries are gone: the probe passes, the initialisation does not.
    const QByteArray script
        = "#!/bin/sh\n"
          "case \"$1\" in\n"
          "--help) exit 0 ;;\n"
          "--version) echo 'mysqld  Ver 8.4.0 for Linux'; exit 0 ;;\n"
          "esac\n"
          "sleep 0.5\n"
          "printf 'Installing system tables\\nTables installed\\n'\n"
          "echo 'mysqld: error while loading shared libraries: libicuuc.so.74: cannot open shared "
          "object file: No such file or directory' >&2\n"
          "exit 127\n";
    // The two probe calls exit with 0. Other arguments fall through to the failing part, which
    // sleeps half a second so that the running state can be observed, prints two lines, and exits
    // with 127, as the dynamic loader does when a library is missing. The doubled backslashes
    // reach the shell as \n, and printf turns them into line breaks.
    QVERIFY(DatabaseTestbed::placeScript(m_bed->bin() + u"/mysqld"_s, script));
    QSignalSpy statuses(&manager(), &DatabaseManager::installationStatusChanged);
    manager().toggle(DatabaseKind::mysql);
    // The window keeps drawing meanwhile, and says what runs.
    QCOMPARE(manager().installationStatusText(DatabaseKind::mysql), u"Initializing MySQL…"_s);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errors().contains(u"MySQL"_s), 15000);
    // The text after the colon is what the script wrote to its error output; its ordinary output
    // goes only to the log.
    QCOMPARE(manager().errors().value(u"MySQL"_s),
             u"Could not initialize MySQL: mysqld: error while loading shared libraries: "
             "libicuuc.so.74: cannot open shared object file: No such file or directory"_s);
    QCOMPARE(manager().installationStatusText(DatabaseKind::mysql), std::nullopt);
    // What it printed is in the log as the lines it printed.
    FileLogger::shared().flush();
    const QString log = QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()));
    // The line break in each text proves that the two lines were logged separately. On failure,
    // the last 2000 characters of the log are shown.
    QVERIFY2(log.contains(u"MySQL init output: Installing system tables\n"_s)
                 && log.contains(u"MySQL init output: Tables installed\n"_s),
             qPrintable(log.right(2000)));
    // This looks for a backslash followed by an n, which would mean the output was logged as one
    // escaped line.
    QVERIFY(!log.contains(u"Installing system tables\\n"_s));
    // Our own broken copy is gone, so that the panes offer the installation again.
    QVERIFY(!QFileInfo::exists(m_bed->bin() + u"/mysqld"_s));
    QVERIFY(!manager().installedKinds().contains(DatabaseKind::mysql));

    // The same failure of a program outside our folder deletes nothing.
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/mysqld"_s);
    QVERIFY(DatabaseTestbed::placeScript(brew, script));
    manager().toggle(DatabaseKind::mysql);
    // The error of the first run may still be recorded, so the message alone would prove nothing.
    // toggle() sets the status text before it returns, as seen above, so an empty status means
    // that the second run is over.
    QTRY_VERIFY_WITH_TIMEOUT(manager().installationStatusText(DatabaseKind::mysql) == std::nullopt
                                 && manager().errors().value(u"MySQL"_s).startsWith(u"Could not"_s),
                             15000);
    QVERIFY(QFileInfo::exists(brew));
}

void TstDatabaseProcesses::errorOutputKeepsOnlyItsTail()
{
    qputenv("CALVORA_FAKE_SERVER_MODE", "flood");
    qputenv("CALVORA_FAKE_SERVER_LINES", "20000");
    startAndWait(DatabaseKind::meilisearch);
    ServerProcess *server = manager().process(DatabaseKind::meilisearch);
    QVERIFY(server);
    // Polled because the server can be ready while its output is still coming in. Seeing the last
    // line shows that the end is kept and the beginning dropped.
    QTRY_VERIFY_WITH_TIMEOUT(server->errorOutput().endsWith(u"checkpoint 19999 complete: wrote 12 "
                                                            "buffers (0.1%)"_s),
                             10000);
    QVERIFY(server->errorTailSize() <= ServerProcess::errorTailBytes);
    qunsetenv("CALVORA_FAKE_SERVER_LINES");
}

// Runs with a QCoreApplication: no display is needed, but there is the event loop that process
// signals and the polling depend on.
QTEST_GUILESS_MAIN(TstDatabaseProcesses)
#include "tst_databaseprocesses.moc"
