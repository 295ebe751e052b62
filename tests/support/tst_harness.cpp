// SPDX-License-Identifier: GPL-3.0-or-later
// What the test harness promises whatever way a test program ends: the servers it started end
// with it, and its folders, and those of the test programs it killed, leave the temporary folder.
#include "harnesssupervisor.h"
#include "platform/processinfo.h"
#include "processidentity.h"
#include "waiting.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Started
{
    pid_t pid = 0;
    QString name;
};

// Still the process the list names: alive, and still by the program's name (the number may have
// gone to another process since).
bool stillRuns(const Started &process)
{
    return ProcessInfo::isAlive(process.pid)
        && ProcessInfo::name(process.pid).contains(process.name, Qt::CaseInsensitive);
}

QList<Started> readStarted(const QString &path)
{
    QList<Started> started;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return started;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            started.append({pid_t(fields.at(0).toInt()), QString::fromUtf8(fields.at(1))});
    }
    return started;
}

// The environment of a test program as CTest starts it: one of its own, supervised.
QProcessEnvironment topLevelEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(HarnessSupervisor::variable));
    return environment;
}

QStringList foldersOfTestPrograms(const QString &temporary)
{
    return QDir(temporary).entryList(
        {QString::fromLatin1(HarnessSupervisor::homePrefix) + u'*',
         QString::fromLatin1(HarnessSupervisor::applicationPrefix) + u'*'},
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TstHarness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serversOfAStackTestAbortedByItsWatchdogEnd();
    void foldersOfAKilledTestProgramGo();
    void aProcessLeftRunningFailsAPassingProgram_data();
    void aProcessLeftRunningFailsAPassingProgram();
    void portClaimsHoldAcrossTemporaryFolders();
    void aCopyInAnotherFolderKeepsItsTemporaryFolders();
};

void TstHarness::serversOfAStackTestAbortedByItsWatchdogEnd()
{
    QTemporaryDir work;
    const QString list = work.filePath(u"started"_s);
    QProcessEnvironment environment = topLevelEnvironment();
    environment.insert(u"TMPDIR"_s, work.path());
    environment.insert(u"QTEST_FUNCTION_TIMEOUT"_s, u"1000"_s);
    // The stack trace costs a debugger's start, and says nothing here.
    environment.insert(u"QTEST_DISABLE_STACK_DUMP"_s, u"1"_s);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CALVORA_TEST_ABANDONER), {u"stack"_s, list});
    QVERIFY(program.waitForStarted());
    const QList<Started> started = [&] {
        // Only a hang ends the wait: the stack may start slowly on a busy machine.
        const bool ended = program.waitForFinished(280000);
        const QList<Started> result = readStarted(list);
        // Whatever was left is stopped even when the test fails below, the servers' workers
        // first: they outlive a master that is killed.
        for (const Started &process : result) {
            if (!stillRuns(process))
                continue;
            for (const pid_t worker : ProcessInfo::children(process.pid))
                ::kill(worker, SIGKILL);
            ::kill(process.pid, SIGKILL);
        }
        if (!ended)
            program.kill();
        return result;
    }();
    const QByteArray output = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QVERIFY2(output.contains("Test function timed out"), output.constData());

    QStringList names;
    for (const Started &process : started)
        names.append(process.name);
    for (const QString &server : {u"nginx"_s, u"php-fpm"_s, u"dnsmasq"_s}) {
        QVERIFY2(names.filter(server).size() > 0,
                 qPrintable(u"the stack did not start %1: %2"_s.arg(server, names.join(u", "_s))));
    }
    QStringList left;
    for (const Started &process : readStarted(list)) {
        if (stillRuns(process))
            left.append(u"%1 %2"_s.arg(process.pid).arg(process.name));
    }
    QVERIFY2(left.isEmpty(), qPrintable(u"still running: "_s + left.join(u", "_s)));
    // Nor do the folders it made, those it never came to remove included.
    const QStringList folders
        = QDir(work.path())
              .entryList({u"calvora-test-abandoner-*"_s, u"calvora-test-abandoner.*"_s},
                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        + foldersOfTestPrograms(work.path());
    QVERIFY2(folders.isEmpty(), qPrintable(folders.join(u", "_s)));
}

void TstHarness::foldersOfAKilledTestProgramGo()
{
    QTemporaryDir temporary;
    QProcessEnvironment environment = topLevelEnvironment();
    environment.insert(u"TMPDIR"_s, temporary.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(CALVORA_TEST_ABANDONER), {u"kills-a-child"_s});
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(280000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = foldersOfTestPrograms(temporary.path());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
}

void TstHarness::aProcessLeftRunningFailsAPassingProgram_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("fails");
    // A worker nobody ends outlives the program: the program fails for it, and it is ended.
    QTest::newRow("left running") << u"600"_s << true;
    // One that ends by itself soon after (a server finishing its shutdown) is no leftover.
    QTest::newRow("ending by itself") << u"1"_s << false;
}

void TstHarness::aProcessLeftRunningFailsAPassingProgram()
{
    QFETCH(QString, seconds);
    QFETCH(bool, fails);
    QProcess program;
    program.setProcessEnvironment(topLevelEnvironment());
    program.start(QStringLiteral(CALVORA_TEST_ABANDONER), {u"leaves"_s, seconds});
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(280000));
    const QByteArray said = program.readAllStandardOutput().trimmed();
    const QByteArray complaint = program.readAllStandardError();
    const QList<QByteArray> fields = said.split(' ');
    QVERIFY2(fields.size() == 2, said.constData());
    const ProcessIdentity leftover {pid_t(fields.at(0).toInt()), fields.at(1).toLongLong()};
    const pid_t left = leftover.pid;
    QVERIFY2(left > 0, said.constData());
    const auto stillRuns = qScopeGuard([leftover] {
        if (leftover.isRunning())
            ::kill(leftover.pid, SIGKILL);
    });
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode() != 0, fails);
    const QByteArray named = QByteArray::number(left) + " /usr/bin/sleep " + seconds.toLatin1();
    QCOMPARE(complaint.contains(named), fails);
    // Nothing it left outlives its supervisor either way.
    QVERIFY(!leftover.isRunning());
}

void TstHarness::portClaimsHoldAcrossTemporaryFolders()
{
    // Two suites at once (two checkouts, a run by hand beside ctest) each have a temporary folder
    // of their own. The numbers are ones no test claims (its ports start at 8001).
    QTemporaryDir first;
    QTemporaryDir second;
    const auto claim = [](const QTemporaryDir &temporary, const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TMPDIR"_s, temporary.path());
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(environment);
        program->start(QStringLiteral(CALVORA_TEST_ABANDONER),
                       QStringList {u"claims"_s} + arguments);
        return program;
    };
    const auto refusedFrom = [&](const QTemporaryDir &temporary, const QString &port) {
        const std::unique_ptr<QProcess> program = claim(temporary, {port});
        return program->waitForFinished(280000) && program->exitCode() == 2;
    };

    // Ended as a program ends: its claim goes with it.
    const std::unique_ptr<QProcess> ended = claim(first, {u"4001"_s});
    QVERIFY(ended->waitForFinished(280000));
    QCOMPARE(ended->readAllStandardOutput(), "claimed\n");
    QVERIFY(!refusedFrom(second, u"4001"_s));

    // Held, it is refused to a program of the other folder and of its own; killed, it is free.
    const std::unique_ptr<QProcess> held = claim(first, {u"4002"_s, u"sleeps"_s});
    QVERIFY(held->waitForReadyRead(280000));
    QVERIFY(refusedFrom(second, u"4002"_s));
    QVERIFY(refusedFrom(first, u"4002"_s));
    ::kill(pid_t(held->processId()), SIGKILL);
    QVERIFY(held->waitForFinished(280000));
    QVERIFY(!refusedFrom(second, u"4002"_s));
}

void TstHarness::aCopyInAnotherFolderKeepsItsTemporaryFolders()
{
    // The same test program built in two checkouts, sharing one temporary folder.
    QTemporaryDir temporary;
    QTemporaryDir builds;
    const QString program = QFileInfo(QStringLiteral(CALVORA_TEST_ABANDONER)).fileName();
    QStringList copies;
    for (const QString &build : {u"first"_s, u"second"_s}) {
        QVERIFY(QDir(builds.path()).mkpath(build));
        const QString copy = builds.filePath(build + u'/' + program);
        QVERIFY(QFile::copy(QStringLiteral(CALVORA_TEST_ABANDONER), copy));
        copies.append(copy);
    }
    QProcessEnvironment environment = topLevelEnvironment();
    environment.insert(u"TMPDIR"_s, temporary.path());
    // Each makes a temporary folder of the program's default name, says where, and holds it.
    const auto start = [&](QProcess &copy, const QString &path) {
        copy.setProcessEnvironment(environment);
        copy.start(path, {u"temporary"_s, u"sleeps"_s});
        QByteArray said;
        Waiting::until(
            [&] {
                said += copy.readAllStandardOutput();
                return said.contains("ready\n") || copy.state() == QProcess::NotRunning;
            },
            Waiting::taskDeadline);
        return QString::fromUtf8(said.split('\n').constFirst());
    };
    QProcess earlier;
    QProcess later;
    const auto ending = qScopeGuard([&] {
        for (QProcess *copy : {&earlier, &later}) {
            copy->terminate();
            copy->waitForFinished(280000);
        }
    });
    const QString earliers = start(earlier, copies.at(0));
    QVERIFY2(QFileInfo::exists(earliers + u"/held"_s), qPrintable(earliers));
    // Made while the earlier copy runs.
    const QString laters = start(later, copies.at(1));
    QVERIFY2(QFileInfo::exists(laters + u"/held"_s), qPrintable(laters));

    // The earlier copy ends while the later one still uses its folder: it stays, whole.
    earlier.terminate();
    QVERIFY(earlier.waitForFinished(280000));
    QVERIFY(QFileInfo::exists(laters + u"/held"_s));

    // The last copy to end takes what it made with it.
    later.terminate();
    QVERIFY(later.waitForFinished(280000));
    QVERIFY(!QFileInfo::exists(laters));
}

QTEST_GUILESS_MAIN(TstHarness)
#include "tst_harness.moc"
