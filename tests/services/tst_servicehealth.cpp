// SPDX-License-Identifier: GPL-3.0-or-later
// Health passes and automatic restarts on the real stack, with passes every 50 ms and the
// back-off's seconds shortened so that the five attempts take a moment.
#include "missingtools.h"
#include "processidentity.h"
#include "servicestack.h"

#include "core/processrunner.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"
#include "sites/servingrecord.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Breaks services of a running stack from outside, by signal, by stopping their object or by
// spoiling a file, and waits until the manager's state, messages, log and retry timers show that a
// health pass noticed. A test either takes a started stack from runningStack() or, when it needs a
// site, another PHP version or its own timing, prepares a ServiceStack itself: files and
// configuration first, then start(), the intervals, and startStack(). The length of the retry
// second decides what can be seen: milliseconds let the back-off run out, an hour keeps a retry
// pending. Passes need the event loop, so they are awaited with QTRY macros or a spy on
// healthPassFinished.
qsizetype countOf(const QStringList &lines, const QString &line)
{
    return lines.count(line);
}

// Links a PHP version to the distribution's 8.2 programs, so that it runs a pool of its own.
void linkPhp(ServiceStack &stack, PhpVersion version)
{
    // To be called before the stack starts, as the pools are chosen from the configuration at the
    // start. For 8.3 the folder is php8.3, whose bin/php and sbin/php-fpm lead to the 8.2
    // programs, so a second pool needs no second PHP on the machine.
    const QString dir = stack.binary.binDir() + u"/php"_s + version.toString();
    QDir().mkpath(dir + u"/bin"_s);
    QDir().mkpath(dir + u"/sbin"_s);
    QFile::link(u"/usr/bin/php8.2"_s, dir + u"/bin/php"_s);
    QFile::link(u"/usr/sbin/php-fpm8.2"_s, dir + u"/sbin/php-fpm"_s);
    AppConfig config = stack.config();
    config.phpVersions.append(version);
    stack.setConfig(config);
}

// Reads the pid file rather than asking the manager for a process it tracks, so it also finds a
// pool that another PhpFpmManager started on the same store.
std::optional<qint32> poolPid(ServiceStack &stack, PhpVersion version)
{
    return PhpFpmManager::readPid(stack.fpm.pidFilePath(version, false));
}

} // namespace

// Every slot builds its own stack, so no test depends on what an earlier one left or on the order
// they run in.
class TstServiceHealth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passesRunOnTheTimer();
    void aServiceThatCannotStartBacksOffToTheLimit();
    void aKilledServiceComesBack();
    void aKilledNginxMasterLeavesNoWorkerBehind();
    void aServiceBackBeforeItsRetryIsLeftServing();
    void oneDeadPoolRestartsOnlyThatPool();
    void aManualStopIsNeverUndone();
    void aUserStopOfPhpFpmIsNoError();
    void switchingAutoRestartOffCancelsTheRetry();
    void restartAllStartsASecondLater();
    void stopAllEndsThePoolsOfAnEarlierRun();
    void aUserStartCancelsTheRetryAndReportsEachPool();
    void theRoutingWarningFollowsTheFiles();
    void aServingRecordChangedByHandIsPutRight();

private:
    std::unique_ptr<ServiceStack> runningStack();
};

// Returns null when the start fails or the stack is not fully running. QVERIFY leaves with a bare
// return, which a function with a result cannot use, so each caller verifies the pointer before it
// touches the manager.
std::unique_ptr<ServiceStack> TstServiceHealth::runningStack()
{
    auto stack = std::make_unique<ServiceStack>();
    ServiceManager &manager = stack->start();
    manager.setHealthInterval(std::chrono::milliseconds(50));
    // The back-off waits 2, 4, 8, 16 and 32 of these seconds, so at 5 ms each the five waits add
    // up to 310 ms instead of 62 s. The log still names the unshortened seconds.
    manager.setRetrySecond(std::chrono::milliseconds(5));
    if (!stack->startStack() || manager.globalState() != ServiceState::running)
        return nullptr;
    return stack;
}

void TstServiceHealth::passesRunOnTheTimer()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // Long enough to tell a first pass that comes after one interval from one that runs as soon as
    // the start-up ends; the 50 ms of the other tests would leave too little between the two.
    manager.setHealthInterval(std::chrono::milliseconds(300));
    // The timer starts in the same step that ends the start-up.
    QElapsedTimer sinceStart;
    // Destroyed before the stack, so the connections end before the stack's teardown could emit a
    // signal into a lambda that refers to locals already gone.
    QObject context;
    connect(&manager, &ServiceManager::isProvisioningChanged, &context, [&] {
        // The signal tells of both the beginning and the end of provisioning; only the end may
        // start the clock.
        if (!manager.isProvisioning())
            sinceStart.start();
    });
    QList<qint64> passTimes;
    connect(&manager, &ServiceManager::healthPassFinished, &context,
            [&] { passTimes.append(sinceStart.elapsed()); });
    QVERIFY(stack.startStack());
    // Two passes, as a single one would not show that the timer repeats.
    QTRY_VERIFY_WITH_TIMEOUT(passTimes.size() >= 2, 10000);
    // Not at once: the first pass comes one interval after the start.
    QVERIFY2(passTimes.first() >= 270, qPrintable(QString::number(passTimes.first())));
    for (const ServiceInfo &info : manager.services())
        QCOMPARE(info.state, ServiceState::running);

    // A database server started outside the application after the start-up shows up with the
    // passes, and goes with them once it ends.
    const QString redisServer = u"/usr/bin/redis-server"_s;
    if (!QFileInfo(redisServer).isExecutable())
        SKIP_OR_FAIL_MISSING_TOOL("redis-server is not installed on this machine");
    // A free port keeps a Redis that the machine already runs from being taken for the one started
    // here.
    const quint16 redisPort = TestPorts::freePort();
    stack.databases.setPort(DatabaseKind::redis, redisPort);
    QTemporaryDir redisFolder;
    // Declared after its folder, so it is destroyed first: when a check fails, QProcess kills the
    // server before the folder is removed.
    QProcess redis;
    redis.start(redisServer,
                {u"--port"_s, QString::number(redisPort), u"--bind"_s, u"127.0.0.1"_s, u"--dir"_s,
                 redisFolder.path(), u"--save"_s, u""_s});
    QVERIFY(redis.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(stack.databases.externallyRunningKinds().contains(DatabaseKind::redis),
                             10000);
    QVERIFY(stack.databases.isRunning(DatabaseKind::redis));
    redis.terminate();
    // This wait does not run the manager's timers, so the end of the server is noticed only in the
    // QTRY that follows.
    QVERIFY(redis.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!stack.databases.isRunning(DatabaseKind::redis), 10000);
    QVERIFY(!stack.databases.externallyRunningKinds().contains(DatabaseKind::redis));
}

void TstServiceHealth::aServiceThatCannotStartBacksOffToTheLimit()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const QString name = ServiceManager::webhookReceiverName;
    // Read while the receiver still listens, since the holder below must take exactly this port.
    const quint16 port = quint16(stack->webhooks.port());
    // It goes down, and another program takes its port.
    stack->webhooks.stop();
    QTcpServer holder;
    // Taken straight after the stop, before the test waits in the event loop, so that no pass can
    // start the receiver on a free port. While the holder listens, every attempt fails.
    QVERIFY(holder.listen(QHostAddress::LocalHost, port));
    // The limit shows once the fifth attempt has run and failed, not while it still waits.
    const auto failures = [&manager, &name] {
        const QStringList lines = manager.serviceLog(name);
        return qsizetype(std::count_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith(u"Failed to start WebhookReceiver: "_s);
        }));
    };
    // Records the state at the first signal that carries the limit message. Polling could look too
    // late and miss a message shown while the fifth attempt was still waiting.
    std::optional<std::pair<qsizetype, bool>> whenLimitShown;
    QObject context;
    connect(&manager, &ServiceManager::servicesChanged, &context, [&] {
        if (!whenLimitShown
            && manager.service(name)->message == u"Automatic restart limit reached"_s)
            whenLimitShown = std::pair {failures(), manager.hasRetryTask(name)};
    });

    // Both conditions are needed: the message alone could be there with a retry still pending.
    QTRY_VERIFY_WITH_TIMEOUT(manager.service(name)->message == u"Automatic restart limit reached"_s
                                 && !manager.hasRetryTask(name),
                             20000);
    // At the moment the message first appeared, five failures were already logged and no retry was
    // waiting.
    QCOMPARE(whenLimitShown, (std::optional(std::pair {qsizetype(5), false})));
    // More passes must not repeat the limit line.
    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    // Each wait needs a further pass, so at least five passes run after the limit was reached
    // before the log is read.
    for (int i = 0; i < 5; ++i)
        QVERIFY(passes.wait(5000));

    const QStringList log = manager.serviceLog(name);
    QStringList expected = {u"WebhookReceiver became stopped"_s};
    // The delay doubles with each attempt: 2 << 0 is 2 s for attempt 1, 2 << 1 is 4 s for attempt
    // 2, up to 2 << 4, 32 s, for attempt 5.
    for (int attempt = 1; attempt <= 5; ++attempt)
        expected.append(u"Retrying WebhookReceiver in %1s (attempt %2/5)"_s.arg(2 << (attempt - 1))
                            .arg(attempt));
    QStringList retries;
    // Keeps only state changes and retry announcements, in order. A failed attempt that made the
    // service change state again would add a second "became" line and break the comparison; the
    // failures themselves are counted separately.
    for (const QString &line : log) {
        if (line.contains(u" became "_s) || line.startsWith(u"Retrying"_s))
            retries.append(line);
    }
    QCOMPARE(retries, expected);
    QCOMPARE(failures(), qsizetype(5));
    QCOMPARE(countOf(log, u"Automatic restart limit reached for WebhookReceiver"_s), 1);
    QCOMPARE(manager.service(name)->restartCount, 5);
    QCOMPARE(manager.service(name)->message, u"Automatic restart limit reached"_s);

    // The user's own start brings it back and counts from zero.
    holder.close();
    manager.startService(name);
    QTRY_COMPARE_WITH_TIMEOUT(manager.service(name)->state, ServiceState::running, 5000);
    QCOMPARE(manager.service(name)->restartCount, 0);
    QVERIFY(manager.serviceLog(name).contains(u"Started WebhookReceiver"_s));
}

void TstServiceHealth::aKilledServiceComesBack()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // The first retry then waits 2 × 100 ms = 200 ms, so several 50 ms passes see nginx down
    // meanwhile. The counts of one below show that they neither log the stop again nor schedule a
    // second retry.
    manager.setRetrySecond(std::chrono::milliseconds(100));
    QDateTime scheduledAt;
    QObject context;
    connect(&manager, &ServiceManager::servicesChanged, &context, [&] {
        // nextRetryAt is set only while the retry waits and is cleared by the end of the test, so
        // it is caught from the signal.
        if (scheduledAt.isNull() && manager.service(ServiceManager::nginxName)->nextRetryAt)
            scheduledAt = QDateTime::currentDateTime();
    });
    const std::optional<qint32> pid = stack->nginx.readPid();
    QVERIFY(pid);
    QCOMPARE(::kill(*pid, SIGTERM), 0);

    QTRY_VERIFY_WITH_TIMEOUT(
        manager.serviceLog(ServiceManager::nginxName).contains(u"Automatic retry Nginx"_s), 20000);
    const QStringList log = manager.serviceLog(ServiceManager::nginxName);
    QCOMPARE(countOf(log, u"Nginx became stopped"_s), 1);
    QCOMPARE(countOf(log, u"Retrying Nginx in 2s (attempt 1/5)"_s), 1);
    QVERIFY(!scheduledAt.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(manager.service(ServiceManager::nginxName)->state,
                              ServiceState::running, 5000);
    // A successful automatic restart keeps its count; only a start by the user sets it back to
    // zero.
    QCOMPARE(manager.service(ServiceManager::nginxName)->restartCount, 1);
    QVERIFY(!manager.service(ServiceManager::nginxName)->nextRetryAt);
    // A new pid proves that another master runs, not that the signal was ignored.
    const std::optional<qint32> again = stack->nginx.readPid();
    QVERIFY(again && *again != *pid);
}

void TstServiceHealth::aKilledNginxMasterLeavesNoWorkerBehind()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // Leaves at least 200 ms between the pass that sees the dead master and the retry, time in
    // which the new configuration is written.
    manager.setRetrySecond(std::chrono::milliseconds(100));
    const std::optional<qint32> master = stack->nginx.readPid();
    QVERIFY(master);
    // The master and at least one worker.
    QList<pid_t> workers;
    // Workers may appear a moment after the master, so the list is read again until it holds two
    // processes; the last reading stays in workers.
    QTRY_VERIFY(
        (workers = LeftoverProcesses::inProcessGroup(*master, stack->nginx.processIdentity()))
            .size()
        >= 2);
    const std::optional<ProcessIdentity> masterProcess = ProcessIdentity::of(pid_t(*master));
    QVERIFY(masterProcess);
    workers.removeAll(pid_t(*master));
    // Taken before the kill, while the processes still exist to be identified.
    const QList<ProcessIdentity> workerProcesses = ProcessIdentity::ofAll(workers);
    // A worker without an identity would drop out of the check at the end unnoticed.
    QCOMPARE(workerProcesses.size(), workers.size());
    // SIGKILL gives the master no chance to end its workers, unlike the SIGTERM of the test
    // before. They live on, holding the listening socket and answering with the old configuration.
    QCOMPARE(::kill(*master, SIGKILL), 0);
    QTRY_VERIFY(!masterProcess->isRunning());

    // Meanwhile the configuration changes: the restarted nginx must serve the new one.
    const QString port = QString::number(stack->nginx.httpListenPort());
    QVERIFY(TestFiles::write(stack->app.store().nginxConfigDir() + u"/dozu.conf.d/probe.conf"_s,
                             "server { listen 127.0.0.1:" + port.toUtf8()
                                 + "; server_name probe.test; return 200 \"current\"; }"));

    QTRY_VERIFY_WITH_TIMEOUT(
        manager.serviceLog(ServiceManager::nginxName).contains(u"Automatic retry Nginx"_s), 20000);
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::running);
    // The leftover workers must be gone by the time the retry is logged, or they could still
    // accept connections beside the new nginx.
    for (const ProcessIdentity &worker : workerProcesses)
        QVERIFY(!worker.isRunning());
    // The Host header selects the probe block, which only an nginx that read the new file knows;
    // an old worker could not answer "current".
    const ProcessResult page = ProcessRunner::run(
        u"/usr/bin/curl"_s,
        {u"-s"_s, u"-H"_s, u"Host: probe.test"_s, u"http://127.0.0.1:"_s + port + u"/"_s}, {}, {},
        20);
    QCOMPARE(page.stdOut, u"current"_s);
}

// nginx goes down and comes back by another way while its retry waits (a start of nginx's own,
// as a set-aside block's start makes): the retry leaves the nginx that serves alone, instead of
// stopping it as a leftover and starting another.
void TstServiceHealth::aServiceBackBeforeItsRetryIsLeftServing()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // The first retry is then two hours away, so it cannot fire by itself before the test triggers
    // it.
    manager.setRetrySecond(std::chrono::hours(1));
    const std::optional<qint32> first = stack->nginx.readPid();
    QVERIFY(first);
    QCOMPARE(::kill(*first, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager.service(ServiceManager::nginxName)->nextRetryAt.has_value(),
                             20000);
    // Started through the nginx object and not through the manager, whose startService() would
    // cancel the pending retry.
    QVERIFY(Waiting::succeeds(stack->nginx.start()));
    const std::optional<qint32> back = stack->nginx.readPid();
    QVERIFY(back);
    const std::optional<ProcessIdentity> serving = ProcessIdentity::of(pid_t(*back));
    QVERIFY(serving);

    // Its retry comes now.
    QTimer *retry = nullptr;
    // The retry timer is recognised by its interval: it waits 2 × 1 h, while the health timer runs
    // every 50 ms.
    for (QTimer *timer : manager.findChildren<QTimer *>()) {
        if (timer->isActive() && timer->intervalAsDuration() >= std::chrono::hours(1))
            retry = timer;
    }
    QVERIFY(retry);
    // Told after the retry's own handler, which runs as the timer fires.
    QSignalSpy fired(retry, &QTimer::timeout);
    // Restarting the same timer with no delay keeps its connections, so the manager's own handler
    // runs at the next turn of the event loop.
    retry->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 20000);
    QVERIFY(serving->isRunning());
    // The same pid as before the retry: nginx was neither stopped nor replaced.
    QCOMPARE(stack->nginx.readPid(), back);
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::running);
    QVERIFY(!manager.service(ServiceManager::nginxName)->nextRetryAt);
}

void TstServiceHealth::oneDeadPoolRestartsOnlyThatPool()
{
    auto stack = std::make_unique<ServiceStack>();
    linkPhp(*stack, PhpVersion(8, 3));
    ServiceManager &manager = stack->start();
    manager.setHealthInterval(std::chrono::milliseconds(50));
    manager.setRetrySecond(std::chrono::milliseconds(5));
    QVERIFY(stack->startStack());
    QCOMPARE(manager.phpVersionsToServe(),
             (QList<PhpVersion> {PhpVersion(8, 2), PhpVersion(8, 3)}));
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->state, ServiceState::running);
    // Both pids are noted before the kill; comparing them afterwards tells a restart of one pool
    // from a restart of all of PHP-FPM.
    const std::optional<qint32> healthy = poolPid(*stack, PhpVersion(8, 2));
    const std::optional<qint32> doomed = poolPid(*stack, PhpVersion(8, 3));
    QVERIFY(healthy && doomed);

    QStringList messages;
    QObject context;
    // The message naming the dead version lasts only until the retry succeeds, so each distinct
    // message is collected as it appears.
    connect(&manager, &ServiceManager::servicesChanged, &context, [&] {
        const QString message
            = manager.service(ServiceManager::phpFpmName)->message.value_or(QString());
        if (!message.isEmpty() && !messages.contains(message))
            messages.append(message);
    });
    QCOMPARE(::kill(*doomed, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        manager.serviceLog(ServiceManager::phpFpmName).contains(u"Automatic retry PHP-FPM"_s),
        20000);
    QVERIFY(messages.contains(u"Not running: 8.3"_s));
    QTRY_COMPARE_WITH_TIMEOUT(manager.service(ServiceManager::phpFpmName)->state,
                              ServiceState::running, 5000);
    // An unchanged pid shows that the healthy pool kept running throughout.
    QCOMPARE(poolPid(*stack, PhpVersion(8, 2)), healthy);
    const std::optional<qint32> revived = poolPid(*stack, PhpVersion(8, 3));
    QVERIFY(revived && *revived != *doomed);
    QVERIFY(stack->fpm.isOwnProcess(PhpVersion(8, 2), false, *healthy));
}

void TstServiceHealth::aManualStopIsNeverUndone()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const QString name = ServiceManager::nginxName;
    manager.stopService(name);
    QCOMPARE(manager.service(name)->state, ServiceState::stopped);
    QCOMPARE(manager.service(name)->message, u"Stopped manually"_s);
    // This mark is what separates a wanted stop from a crash: the passes below find nginx down
    // just as after a kill, yet schedule nothing.
    QVERIFY(manager.manuallyStoppedServices().contains(name));

    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    for (int i = 0; i < 5; ++i)
        QVERIFY(passes.wait(5000));
    QCOMPARE(manager.service(name)->state, ServiceState::stopped);
    QVERIFY(!manager.service(name)->message); // the pass replaced it
    QVERIFY(!manager.hasRetryTask(name));
    QVERIFY(!stack->nginx.readPid());
    QVERIFY(!manager.serviceLog(name).contains(u"Retrying Nginx in 2s (attempt 1/5)"_s));

    manager.startService(name);
    // The mark goes as soon as the start is asked for, before nginx is up, so a later crash is
    // retried again.
    QVERIFY(!manager.manuallyStoppedServices().contains(name));
    // A health pass may see the new nginx before the start has logged its line.
    QTRY_VERIFY_WITH_TIMEOUT(manager.serviceLog(name).contains(u"Started Nginx"_s), 10000);
    QCOMPARE(manager.service(name)->state, ServiceState::running);
    QCOMPARE(manager.service(name)->restartCount, 0);
}

void TstServiceHealth::aUserStopOfPhpFpmIsNoError()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const QString name = ServiceManager::phpFpmName;
    manager.stopService(name);
    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    for (int i = 0; i < 3; ++i)
        QVERIFY(passes.wait(5000));
    // Pools the user stopped must read as stopped, not as the error that a pool failing to start
    // gives.
    QCOMPARE(manager.service(name)->state, ServiceState::stopped);
    QVERIFY(!manager.hasRetryTask(name));
    QVERIFY(!stack->fpm.checkRunning(PhpVersion(8, 2)));
}

void TstServiceHealth::switchingAutoRestartOffCancelsTheRetry()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const QString name = ServiceManager::dumpServerName;
    // Keeps the retry pending while automatic restart is switched off; with a short second it
    // could already have run.
    manager.setRetrySecond(std::chrono::hours(1));
    stack->dumpServer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(manager.hasRetryTask(name), 5000);
    QVERIFY(manager.service(name)->nextRetryAt);

    manager.setAutoRestart(false, name);
    QVERIFY(!manager.hasRetryTask(name));
    QVERIFY(!manager.service(name)->nextRetryAt);
    // The attempt counts from the moment it is scheduled, and cancelling it does not take it back,
    // although it never ran.
    QCOMPARE(manager.service(name)->restartCount, 1);
    QCOMPARE(manager.serviceLog(name).last(), u"Automatic restart disabled for DumpServer"_s);

    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    for (int i = 0; i < 3; ++i)
        QVERIFY(passes.wait(5000));
    QVERIFY(!manager.hasRetryTask(name));
    QCOMPARE(manager.service(name)->state, ServiceState::stopped);
    // The service stays in the same state from pass to pass, so the change is logged once.
    QCOMPARE(countOf(manager.serviceLog(name), u"DumpServer became stopped"_s), 1);
}

void TstServiceHealth::restartAllStartsASecondLater()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    manager.setRestartDelay(std::chrono::milliseconds(400));
    // Set up before restartAll(), so that a start requested at once would be counted and fail the
    // check for zero below.
    QSignalSpy starts(&manager, &ServiceManager::startRequested);
    QElapsedTimer clock;
    clock.start();
    manager.restartAll();
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    // With no passes during the pause, nothing can bring a service back before the delayed start.
    QVERIFY(!manager.hasHealthTimer());
    // The stop half of a restart must not mark services as stopped by the user, or later crashes
    // would never be retried.
    QVERIFY(manager.manuallyStoppedServices().isEmpty());
    QCOMPARE(starts.size(), 0);
    QVERIFY(starts.wait(5000));
    // 50 ms below the 400 ms delay, as room for timer inaccuracy.
    QVERIFY(clock.elapsed() >= 350);
    QTRY_COMPARE_WITH_TIMEOUT(manager.globalState(), ServiceState::running, 60000);
    QVERIFY(manager.hasHealthTimer());
}

void TstServiceHealth::stopAllEndsThePoolsOfAnEarlierRun()
{
    ServiceStack stack;
    const PhpVersion version(8, 2);
    // The pool the run before this one started and left running when it quit.
    {
        PhpFpmManager earlierRun(stack.app.store(), stack.binary);
        // The configuration has to be written before the start, which reads it.
        earlierRun.writeConfig(version, false);
        QVERIFY(Waiting::succeeds(earlierRun.start(version, false)));
    }
    // A missing pid file gives 0, which the next check is meant to turn into a failure.
    const qint32 earlier = poolPid(stack, version).value_or(0);
    QVERIFY(stack.fpm.isOwnProcess(version, false, earlier));
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    // This run serves with that pool without having started it.
    QCOMPARE(poolPid(stack, version), earlier);
    // With no tracked process, stopAll() has to find the pool by other means than a process object
    // of this run.
    QVERIFY(!stack.fpm.trackedProcess(version, false));

    manager.stopAll();
    QVERIFY(stack.systemLog().contains(u"All services stopped"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!stack.fpm.isOwnProcess(version, false, earlier), 10000);
    QVERIFY(!QFileInfo::exists(stack.fpm.socketPath(version, false)));
}

void TstServiceHealth::theRoutingWarningFollowsTheFiles()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    QVERIFY(!manager.isNetworkRoutingWarning());
    const QString resolver = stack->helper.resolverFilePath(LocalDomain());
    const QByteArray content = TestFiles::read(resolver);
    // An empty reading would make the restore below pointless, as the file could not be put back
    // as it was.
    QVERIFY(!content.isEmpty());
    QVERIFY(QFile::remove(resolver));
    // Nothing tells the manager of the removal; the warning comes from a health pass looking at
    // the files.
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNetworkRoutingWarning(), 5000);
    QVERIFY(TestFiles::write(resolver, content));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isNetworkRoutingWarning(), 5000);
}

void TstServiceHealth::aServingRecordChangedByHandIsPutRight()
{
    ServiceStack stack;
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.html"_s, "blog"));
    ServiceManager &manager = stack.start();
    manager.setHealthInterval(std::chrono::milliseconds(50));
    QVERIFY(stack.startStack());
    const QString path = ServingRecord::path(stack.app.store());
    // Gives an empty reason for a served site and "(none)" both when the record cannot be read and
    // when it has no entry for the site, so a missing record is not mistaken for a served site.
    const auto blog = [&] {
        return ServingRecord::read(path)
            .value_or(ServingRecord::Verdicts())
            .value(u"blog"_s, u"(none)"_s);
    };
    QTRY_COMPARE(blog(), QString());
    // Kept once the verdict has settled, as the reference for the byte-for-byte comparison after
    // the repair.
    const QByteArray whole = TestFiles::read(path);

    // Truncated by hand while no verdict changes.
    QVERIFY(TestFiles::write(path, whole.left(whole.size() / 2)));
    // Checked before the event loop runs again, so no pass has yet repaired the file: half a
    // record reads as none at all.
    QCOMPARE(ServingRecord::read(path), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(TestFiles::read(path), whole, 5000);
    QCOMPARE(blog(), QString());
}

void TstServiceHealth::aUserStartCancelsTheRetryAndReportsEachPool()
{
    auto stack = std::make_unique<ServiceStack>();
    // The broken version must be in place before the start, so that PHP-FPM comes up with one good
    // pool and one that fails.
    stack->installBrokenPhp(PhpVersion(8, 1));
    ServiceManager &manager = stack->start();
    manager.setHealthInterval(std::chrono::milliseconds(50));
    manager.setRetrySecond(std::chrono::hours(1));
    // The start-up as a whole succeeds although one pool cannot start; the failure shows as a
    // pending retry instead.
    QVERIFY(stack->startStack());
    QTRY_VERIFY_WITH_TIMEOUT(manager.hasRetryTask(ServiceManager::phpFpmName), 5000);

    manager.startService(ServiceManager::phpFpmName);
    QVERIFY(!manager.hasRetryTask(ServiceManager::phpFpmName));
    // The start runs on after startService() returns, so its result is awaited as the last line of
    // the log.
    QTRY_VERIFY_WITH_TIMEOUT(manager.serviceLog(ServiceManager::phpFpmName)
                                 .last()
                                 .startsWith(u"Failed to start PHP-FPM: PHP 8.1: "_s),
                             20000);
    // A copy, so that all the checks below look at the same moment even if a later pass changes
    // the service.
    const ServiceInfo info = *manager.service(ServiceManager::phpFpmName);
    QCOMPARE(info.state, ServiceState::error);
    QVERIFY2(info.message->startsWith(u"PHP 8.1: "_s), qPrintable(*info.message));
    QVERIFY(!info.message->contains(u"PHP 8.2"_s)); // the good pool started
    QVERIFY(poolPid(*stack, PhpVersion(8, 2)));
    QCOMPARE(manager.serviceLog(ServiceManager::phpFpmName).last(),
             u"Failed to start PHP-FPM: "_s + *info.message);
}

QTEST_GUILESS_MAIN(TstServiceHealth)
#include "tst_servicehealth.moc"
