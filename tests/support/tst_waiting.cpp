// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own wait for an operation they drive: it hands back what the operation returned or
// threw, and one that never ends ends the test program with the place of the wait, instead of
// holding it until the test runner's time limit with nothing said.
#include "waiting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <QCoroTimer>

#include <stdexcept>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Set in the copy of this program that waits for an operation that never ends.
const char *const neverEndingVariable = "CALVORA_WAITING_NEVER_ENDING";

QCoro::Task<int> later(int value)
{
    co_await QCoro::sleepFor(20ms);
    co_return value;
}

QCoro::Task<void> failsLater()
{
    co_await QCoro::sleepFor(20ms);
    throw std::runtime_error("the operation failed");
}

QCoro::Task<void> neverEnds()
{
    co_await QCoro::sleepFor(24h);
}

} // namespace

class TstWaiting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void returnsWhatTheOperationReturned();
    void rethrowsWhatTheOperationThrew();
    void aSetUpStepThatThrowsIsOnlyAFailure();
    void anOperationThatNeverEndsEndsTheProgram();
};

void TstWaiting::returnsWhatTheOperationReturned()
{
    QCOMPARE(Waiting::awaited(later(7)), 7);
    // One that ended before the wait began.
    QCoro::Task<int> ended = later(8);
    QTRY_VERIFY(ended.isReady());
    QCOMPARE(Waiting::awaited(std::move(ended)), 8);
}

void TstWaiting::rethrowsWhatTheOperationThrew()
{
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(u"the awaited operation threw: the operation failed"_s));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Waiting::awaited(failsLater(), 10s));
}

void TstWaiting::aSetUpStepThatThrowsIsOnlyAFailure()
{
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(u"the awaited operation threw: the operation failed"_s));
    QVERIFY(!Waiting::succeeds(failsLater(), 10s));
    QVERIFY(Waiting::succeeds(later(1), 10s));
}

void TstWaiting::anOperationThatNeverEndsEndsTheProgram()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(neverEndingVariable), u"1"_s);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(30000), "the wait did not end the program");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString printed = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(printed.contains(u"tst_waiting.cpp"_s), qPrintable(printed));
    QVERIFY2(printed.contains(u"the awaited operation did not end within 1 s"_s),
             qPrintable(printed));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(neverEndingVariable)) {
        // The program ends on an abort: it leaves no core file behind.
        const rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        Waiting::awaited(neverEnds(), 1s);
        return 0;
    }
    TstWaiting test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waiting.moc"
