// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/processrunner.h"
#include "projects/projectworkermanager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Tests how ProjectWorkerManager starts, logs and stops worker processes, with a small child
// program whose arguments are a list of commands such as print, sleep, exit or ignore-term. All
// workers belong to this one project id, and init() gives each test a new manager. start()
// launches a child and returns its id, and worker() fetches the current record for that id, which
// the tests poll until a log line, the end of the run or an exit code appears. Where a whole
// process group must end, the processes carry a unique tag and pgrep looks for it, since the
// manager's records cover only the worker itself.
const QUuid project = QUuid::createUuid();

// pgrep -f searches whole command lines and exits with 0 when at least one process matches. The
// tags contain a fresh UUID, so processes of other runs cannot match.
bool isAnyProcessTagged(const QString &tag)
{
    return runChild(u"/usr/bin/pgrep"_s, {u"-f"_s, tag}).exitCode == 0;
}

} // namespace

class TstProjectWorkerManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void oneRunningWorkerPerName();
    void failedLaunchKeepsItsRecord();
    void outputBecomesLines_data();
    void outputBecomesLines();
    void keepsTheNewestThousandLines();
    void endRecordsTheExitStatus();
    void gracefulStopKillsWhatIgnoresTerm();
    void stopReachesTheWholeGroup();
    void stoppingUnknownWorkersChangesNothing();
    void aKilledApplicationTakesTheWholeGroup();

private:
    ProjectWorker worker(const QUuid &id) const;
    QUuid start(const QString &name, const QStringList &arguments);

    std::unique_ptr<ProjectWorkerManager> m_workers;
    QTemporaryDir m_folder;
};

void TstProjectWorkerManager::init()
{
    m_workers = std::make_unique<ProjectWorkerManager>();
}

void TstProjectWorkerManager::cleanup()
{
    m_workers.reset();
}

// Looks the id up anew on each call, so call it again to see a change. An id that is not listed
// gives a default record.
ProjectWorker TstProjectWorkerManager::worker(const QUuid &id) const
{
    for (const ProjectWorker &worker : m_workers->workers(project))
        if (worker.id == id)
            return worker;
    return {};
}

QUuid TstProjectWorkerManager::start(const QString &name, const QStringList &arguments)
{
    return m_workers->startWorker(project, m_folder.path(), name, testChildProgram(), arguments);
}

void TstProjectWorkerManager::oneRunningWorkerPerName()
{
    const QUuid vite = start(u"Vite"_s, {u"sleep"_s, u"30"_s});
    // A name that is still running is not started twice: the second call returns the id of the
    // first.
    QCOMPARE(start(u"Vite"_s, {u"sleep"_s, u"30"_s}), vite);
    QCOMPARE(m_workers->workers(project).size(), 1);

    const QUuid firstQueue = start(u"Queue"_s, {u"exit"_s, u"3"_s});
    // The first queue must have ended, or the next start would return its id instead of making a
    // new worker.
    QTRY_VERIFY(!worker(firstQueue).isRunning);
    const QUuid secondQueue = start(u"Queue"_s, {u"sleep"_s, u"30"_s});
    QVERIFY(secondQueue != firstQueue);
    const QList<ProjectWorker> workers = m_workers->workers(project);
    // The ended queue gave way to the new one: three different workers were started, but only two
    // are listed, with Vite still first.
    QCOMPARE(workers.size(), 2);
    QCOMPARE(workers.at(0).id, vite);
    QCOMPARE(workers.at(1).id, secondQueue);
    QVERIFY(workers.at(1).isRunning);
}

void TstProjectWorkerManager::failedLaunchKeepsItsRecord()
{
    QVERIFY_THROWS_EXCEPTION(ProcessLaunchError,
                             m_workers->startWorker(project, m_folder.path(), u"Vite"_s,
                                                    m_folder.filePath(u"missing"_s), {}));
    // The exception does not undo the record: the worker stays listed as ended, with -1 for a
    // process that never ran.
    const QList<ProjectWorker> workers = m_workers->workers(project);
    QCOMPARE(workers.size(), 1);
    QVERIFY(!workers.first().isRunning);
    QCOMPARE(workers.first().exitCode, std::optional(-1));
}

// "arguments" are the child's commands, run in order, and "lines" is the complete log expected
// after it exits.
void TstProjectWorkerManager::outputBecomesLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // The bytes 0a 0a make one empty line, which is dropped; 0d 0a counts as one line end; the
    // last byte has no line end and is logged when the child exits.
    QTest::newRow("blank lines dropped, CR LF one break, last line kept at exit")
        << QStringList {u"bytes"_s, u"610a0a620d0a63"_s} << QStringList {u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("a line split across reads arrives whole")
        << QStringList {u"bytes"_s, u"68656c"_s, u"sleep"_s, u"0.1"_s, u"bytes"_s, u"6c6f0a"_s}
        << QStringList {u"hello"_s};
    // The sleep between the writes makes the two parts arrive separately, so the start of the line
    // has to be held back until its end comes.
    QTest::newRow("a character split across reads arrives whole")
        << QStringList {u"bytes"_s, u"20e2"_s, u"sleep"_s, u"0.1"_s, u"bytes"_s,
                        u"9e9c204c6f63616c0a"_s}
        << QStringList {u" \u279c Local"_s};
    // The byte ff cannot occur in UTF-8. It turns into one U+FFFD and the letters on both sides
    // survive.
    QTest::newRow("bad bytes become replacement characters")
        << QStringList {u"bytes"_s, u"61ff620a"_s} << QStringList {u"a\ufffdb"_s};
    QTest::newRow("box drawing")
        << QStringList {u"print"_s, u"\u256d\u2500\u256e"_s} << QStringList {u"\u256d\u2500\u256e"_s};
    // 80 alphabets are 2080 letters, cut here to the 2048 that are kept. The rest of the 5000 is
    // dropped and does not become a second line.
    QTest::newRow("a long line is cut")
        << QStringList {u"flood"_s, u"5000"_s, u"print"_s, QString()}
        << QStringList {u"abcdefghijklmnopqrstuvwxyz"_s.repeated(80).left(2048)};
    // One second of silence is enough for the open line to be logged. What follows starts a line
    // of its own, so the "d" is not joined to it.
    QTest::newRow("an unfinished line is logged after a pause")
        << QStringList {u"bytes"_s, u"7761697465"_s, u"sleep"_s, u"1"_s, u"print"_s, u"d"_s}
        << QStringList {u"waite"_s, u"d"_s};
}

void TstProjectWorkerManager::outputBecomesLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const QUuid id = start(u"Vite"_s, arguments);
    QTRY_VERIFY(!worker(id).isRunning);
    QCOMPARE(worker(id).logs, lines);
    QCOMPARE(worker(id).exitCode, std::optional(0));
}

void TstProjectWorkerManager::keepsTheNewestThousandLines()
{
    QStringList arguments;
    for (int line = 1; line <= 1200; ++line)
        arguments << u"print"_s << QString::number(line);
    const QUuid id = start(u"Queue"_s, arguments);
    QTRY_VERIFY(!worker(id).isRunning);
    const QStringList logs = worker(id).logs;
    QCOMPARE(logs.size(), 1000);
    // 1200 lines with room for 1000: the oldest 200 go, so the log starts at 201.
    QCOMPARE(logs.first(), u"201"_s);
    QCOMPARE(logs.last(), u"1200"_s);
}

void TstProjectWorkerManager::endRecordsTheExitStatus()
{
    const QUuid exited = start(u"Queue"_s, {u"stderr"_s, u"oops"_s, u"exit"_s, u"5"_s});
    const QUuid killed = start(u"Reverb"_s, {u"signal"_s, u"9"_s});
    QTRY_VERIFY(!worker(exited).isRunning && !worker(killed).isRunning);
    // The exit code is polled separately, because isRunning can turn false before the code is
    // known.
    QTRY_COMPARE(worker(exited).exitCode, std::optional(5));
    QCOMPARE(worker(exited).logs, QStringList {u"oops"_s});
    // A death by signal is recorded with the signal's number, here 9.
    QTRY_COMPARE(worker(killed).exitCode, std::optional(9));
}

void TstProjectWorkerManager::gracefulStopKillsWhatIgnoresTerm()
{
    // "ready" once SIGTERM is ignored: a stop before that would end it at once.
    const QUuid id = start(u"Queue"_s,
                           {u"ignore-term"_s, u"0"_s, u"print"_s, u"ready"_s, u"sleep"_s, u"60"_s});
    QTRY_COMPARE(worker(id).logs, QStringList {u"ready"_s});
    m_workers->stopWorker(project, id, false);
    // Stopping marks the worker as not running at once, but the exit code stays empty until the
    // process is really gone.
    QVERIFY(!worker(id).isRunning);
    QVERIFY(!worker(id).exitCode);
    // The worker ignores SIGTERM, so 9 shows that SIGKILL followed after the grace period.
    QTRY_COMPARE_WITH_TIMEOUT(worker(id).exitCode, std::optional(9), 5000);
}

void TstProjectWorkerManager::stopReachesTheWholeGroup()
{
    // A descendant that ignores SIGTERM and outlives the worker itself.
    const QString tag = u"group-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // "ready" once the descendant is forked and the worker itself takes SIGTERM again.
    const QUuid id = start(u"Vite"_s,
                           {u"tag"_s, tag, u"ignore-term"_s, u"0"_s, u"linger"_s, u"60"_s,
                            u"default-term"_s, u"print"_s, u"ready"_s, u"sleep"_s, u"60"_s});
    QTRY_COMPARE(worker(id).logs, QStringList {u"ready"_s});
    m_workers->stopWorker(project, id, false);
    // This only shows that the worker itself has ended; its descendant may live on, so the tag is
    // searched for next.
    QTRY_VERIFY(worker(id).exitCode.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!isAnyProcessTagged(tag), 6000);

    const QString forced = u"forced-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QUuid forcedId = start(u"Queue"_s,
                                 {u"tag"_s, forced, u"ignore-term"_s, u"0"_s, u"linger"_s, u"60"_s,
                                  u"print"_s, u"ready"_s, u"sleep"_s, u"60"_s});
    QTRY_COMPARE(worker(forcedId).logs, QStringList {u"ready"_s});
    // Here the worker ignores SIGTERM as well, and the forced stop is given half the time of the
    // graceful one above.
    m_workers->stopAll(true);
    QTRY_VERIFY_WITH_TIMEOUT(!isAnyProcessTagged(forced), 3000);
}

void TstProjectWorkerManager::stoppingUnknownWorkersChangesNothing()
{
    // Connected before the calls, so that a needless change signal from either would be counted.
    QSignalSpy changes(m_workers.get(), &ProjectWorkerManager::activeWorkersChanged);
    m_workers->stopWorkers(project);
    m_workers->stopWorker(project, QUuid::createUuid(), true);
    QCOMPARE(changes.size(), 0);
    QVERIFY(m_workers->activeWorkers().isEmpty());
}

// The application killed (kill -9): its workers end with it, and so does everything they started,
// also what ignores SIGTERM.
void TstProjectWorkerManager::aKilledApplicationTakesTheWholeGroup()
{
    const QString tag = u"orphan-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess application;
    application.start(QStringLiteral(CALVORA_TEST_ABANDONER), {u"keeps-a-worker"_s, tag});
    QVERIFY(application.waitForStarted());
    QByteArray said;
    // The word can arrive in pieces, so the output is collected until it is complete. The limit
    // applies to each wait, not to the whole loop.
    while (!said.contains("ready\n") && application.waitForReadyRead(240000))
        said += application.readAllStandardOutput();
    QVERIFY2(said.contains("ready\n"), said.constData());
    // Without this check the last one would also pass if the tagged process had never started.
    QVERIFY(isAnyProcessTagged(tag));
    // SIGKILL cannot be caught, so no destructor or exit handler of the application gets to stop
    // the workers.
    QCOMPARE(::kill(pid_t(application.processId()), SIGKILL), 0);
    QVERIFY(application.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!isAnyProcessTagged(tag), 6000);
}

QTEST_GUILESS_MAIN(TstProjectWorkerManager)
#include "tst_projectworkermanager.moc"
