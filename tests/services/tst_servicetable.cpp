// SPDX-License-Identifier: GPL-3.0-or-later
// The service table, its logs and ports, and what a pass or a stop does to a stack that is not
// running. No service is started here.
#include "servicestack.h"

#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

// Drives the service manager's table through its public calls and compares the rows, logs and
// notifications that result. Apart from the download progress test, each test builds its own
// ServiceStack, so no row, log or retry carries over from one test to the next. The manager comes
// from stack.start(), which leaves the rows in the unknown state. Settings are edited on a copy of
// the config and take effect through setConfig, in some tests before start() and in one after it.
// Slots ending in _data supply the rows for the slot of the same name, and outcomes that arrive
// later are awaited with QTRY_COMPARE_WITH_TIMEOUT.
class TstServiceTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFreshTable();
    void unknownNamesChangeNothing();
    void restartCountReturnsAfterAStableMinute_data();
    void restartCountReturnsAfterAStableMinute();
    void aStoppedRowKeepsItsRetry();
    void logsPerService();
    void downloadProgress_data();
    void downloadProgress();
    void portsFollowTheSettings_data();
    void portsFollowTheSettings();
    void phpVersionsToServe_data();
    void phpVersionsToServe();
    void resetKeepsPortsAndSwitches();
    void aPassOnAStoppedStackSchedulesNothing();
    void stopAllOnAStackThatNeverRan();
    void routingRepair_data();
    void routingRepair();
    void startingPhpFpmWithoutARuntime();
};

void TstServiceTable::aFreshTable()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // The rows are compared by index, so their order is checked along with the names. Dnsmasq's
    // port is read from the stack rather than fixed, and PHP-FPM has no port at all.
    const QList<std::pair<QString, std::optional<qint64>>> expected = {
        {u"Nginx"_s, 80},
        {u"Dnsmasq"_s, stack.dnsmasq.port()},
        {u"PHP-FPM"_s, std::nullopt},
        {u"MailCatcher"_s, 1025},
        {u"DumpServer"_s, 9912},
        {u"WebhookReceiver"_s, 9920},
    };
    // The sizes must match before the loop, which uses the same index for both lists.
    QCOMPARE(manager.services().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const ServiceInfo &info = manager.services().at(i);
        QCOMPARE(info.name, expected[i].first);
        QCOMPARE(info.port, expected[i].second);
        QCOMPARE(info.state, ServiceState::unknown);
        QVERIFY(info.autoRestartEnabled);
        QCOMPARE(info.restartCount, 0);
    }
    // The overall state is already stopped while the single rows still say unknown.
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    QVERIFY(!manager.isProvisioning());
}

void TstServiceTable::unknownNamesChangeNothing()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // A copy by value, so it keeps the old rows whatever the calls below do to the table.
    const QList<ServiceInfo> before = manager.services();
    manager.updateService(u"nginx"_s, ServiceState::running); // names are case-sensitive
    manager.setAutoRestart(false, u"Apache"_s);
    manager.startService(u"Apache"_s);
    QCOMPARE(manager.services().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(manager.services()[i].state, before[i].state);
        QCOMPARE(manager.services()[i].autoRestartEnabled, before[i].autoRestartEnabled);
    }
    // The log is checked as well, because a refused start could leave the rows alone and still
    // write a line.
    QVERIFY(manager.serviceLogs().isEmpty());
}

void TstServiceTable::restartCountReturnsAfterAStableMinute_data()
{
    QTest::addColumn<int>("secondsRunning");
    QTest::addColumn<qint64>("restartCount");
    // The limit is inclusive: after 59 s the count of 1 stays, and at exactly 60 s it is back to
    // 0.
    QTest::newRow("59 s") << 59 << qint64(1);
    QTest::newRow("60 s") << 60 << qint64(0);
    QTest::newRow("61 s") << 61 << qint64(0);
}

void TstServiceTable::restartCountReturnsAfterAStableMinute()
{
    QFETCH(int, secondsRunning);
    QFETCH(qint64, restartCount);

    ServiceStack stack;
    ServiceManager &manager = stack.start();
    QDateTime clock = QDateTime::currentDateTime();
    // The lambda captures the variable by reference, so assigning to clock later moves the
    // manager's time without any waiting.
    manager.setClock([&clock] { return clock; });
    // Stretches the unit of the retry delay to an hour, so the retry scheduled next cannot fire
    // while the test runs.
    manager.setRetrySecond(std::chrono::hours(1));
    manager.autoRestart(ServiceManager::dnsmasqName);
    // The attempt is counted when the retry is scheduled, not when it runs.
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->restartCount, 1);

    // The first running report records the start time and drops the pending retry, but the count
    // stays at 1: a service that only just came up has not proved stable.
    manager.updateService(ServiceManager::dnsmasqName, ServiceState::running);
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->lastStartedAt, clock);
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->restartCount, 1);
    QVERIFY(!manager.service(ServiceManager::dnsmasqName)->nextRetryAt);

    // Kept apart because clock moves on next. The second report must leave the original start time
    // in place, or the stable minute would begin again with each report.
    const QDateTime started = clock;
    clock = clock.addSecs(secondsRunning);
    // The count is reconsidered when a running report comes in. With 61 s on the clock since
    // lastStartedAt it drops to 0, with 59 s it stays at 1.
    manager.updateService(ServiceManager::dnsmasqName, ServiceState::running);
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->restartCount, restartCount);
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->lastStartedAt, started);
}

// A stopped report clears the start time and stores its message, but must not cancel the retry
// that is waiting or forget the attempts made so far. Losing the count here would let a failing
// service start again from attempt 1 each time.
void TstServiceTable::aStoppedRowKeepsItsRetry()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.setRetrySecond(std::chrono::hours(1));
    manager.updateService(ServiceManager::nginxName, ServiceState::running);
    manager.autoRestart(ServiceManager::nginxName);
    QVERIFY(manager.hasRetryTask(ServiceManager::nginxName));
    // Copied before the stop, so that the later comparison shows the time is the same one and not
    // merely that some time is set.
    const std::optional<QDateTime> retryAt
        = manager.service(ServiceManager::nginxName)->nextRetryAt;
    QVERIFY(retryAt);

    manager.updateService(ServiceManager::nginxName, ServiceState::stopped, u"gone"_s);
    const ServiceInfo info = *manager.service(ServiceManager::nginxName);
    QCOMPARE(info.message, u"gone"_s);
    QVERIFY(!info.lastStartedAt);
    QCOMPARE(info.nextRetryAt, retryAt);
    QCOMPARE(info.restartCount, 1);
    // The retry is the only line logged: neither the running report nor the stop with its message
    // adds one. The text still says 2s, although the retry unit was set to an hour above.
    QCOMPARE(manager.serviceLog(ServiceManager::nginxName),
             QStringList {u"Retrying Nginx in 2s (attempt 1/5)"_s});
}

void TstServiceTable::logsPerService()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // Without a service name the line is filed under System, and it does not show up in a
    // service's own log.
    manager.log(u"plain"_s);
    manager.log(u"about nginx"_s, ServiceManager::nginxName);
    QCOMPARE(manager.serviceLog(u"System"_s), QStringList {u"plain"_s});
    QCOMPARE(manager.serviceLog(u"Nginx"_s), QStringList {u"about nginx"_s});

    for (int i = 0; i < 201; ++i)
        manager.log(u"line %1"_s.arg(i), ServiceManager::dnsmasqName);
    const QStringList lines = manager.serviceLog(ServiceManager::dnsmasqName);
    QCOMPARE(lines.size(), 200);
    QCOMPARE(lines.first(), u"line 1"_s);
    QCOMPARE(lines.last(), u"line 200"_s);
}

void TstServiceTable::downloadProgress_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<DownloadState>("state");
    QTest::addColumn<QString>("status"); // empty: nothing shown
    QTest::addColumn<double>("progress"); // negative: unchanged

    QTest::newRow("downloading") << u"nginx"_s << DownloadState::downloading(0.42, u"x"_s)
                                 << u"Downloading nginx (42%)..."_s << 0.42;
    // The percentage is cut, not rounded: 0.999 shows as 99%, so 100% does not appear before the
    // download is complete. The progress value itself is passed on as 0.999.
    QTest::newRow("percent truncated") << u"PHP 8.3"_s << DownloadState::downloading(0.999, u"x"_s)
                                       << u"Downloading PHP 8.3 (99%)..."_s << 0.999;
    // A fraction that is not a number must not reach the progress value, so the text falls back to
    // 0% and the progress stays unset.
    QTest::newRow("not a number") << u"pcre2"_s << DownloadState::downloading(std::nan(""), u"x"_s)
                                  << u"Downloading pcre2 (0%)..."_s << -1.0;
    // Extracting has a text but no measurable fraction, so the progress is left as it was.
    QTest::newRow("extracting") << u"PHP 8.3"_s << DownloadState::extracting()
                                << u"Extracting PHP 8.3..."_s << -1.0;
    // This state and the two below give no result at all, which the caller must tell apart from a
    // result with an empty text.
    QTest::newRow("completed") << u"nginx"_s << DownloadState::completed() << QString() << -1.0;
    QTest::newRow("failed") << u"nginx"_s << DownloadState::failed(u"no"_s) << QString() << -1.0;
    QTest::newRow("preparing") << u"nginx"_s << DownloadState::preparing() << QString() << -1.0;
}

void TstServiceTable::downloadProgress()
{
    QFETCH(QString, label);
    QFETCH(DownloadState, state);
    QFETCH(QString, status);
    QFETCH(double, progress);

    const auto shown = ServiceManager::downloadProgress(label, state);
    // An empty expected text stands for no result. The test returns here because the checks below
    // dereference the optional.
    if (status.isEmpty()) {
        QVERIFY(!shown);
        return;
    }
    QVERIFY(shown);
    QCOMPARE(shown->status, status);
    // Minus one marks an unset progress, since 0.0 would be a valid fraction.
    if (progress < 0)
        QVERIFY(!shown->progress);
    else
        QCOMPARE(shown->progress, progress);
}

void TstServiceTable::portsFollowTheSettings_data()
{
    QTest::addColumn<qint64>("nginxPort");
    QTest::addColumn<qint64>("mailPort");
    QTest::addColumn<qint64>("dumpPort");
    // With mail on 1025 the dump server has its own default, 9912. In the other rows it follows
    // the mail port plus one: 1026 gives 1027 and 2525 gives 2526.
    QTest::newRow("defaults") << qint64(80) << qint64(1025) << qint64(9912);
    QTest::newRow("mail 1026") << qint64(8080) << qint64(1026) << qint64(1027);
    QTest::newRow("mail 2525") << qint64(80) << qint64(2525) << qint64(2526);
}

void TstServiceTable::portsFollowTheSettings()
{
    QFETCH(qint64, nginxPort);
    QFETCH(qint64, mailPort);
    QFETCH(qint64, dumpPort);

    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // Changing this copy has no effect by itself. setConfig stores it, and refreshServicePorts
    // then brings the rows in line.
    AppConfig config = stack.config();
    config.nginxPort = nginxPort;
    config.mailSmtpPort = mailPort;
    stack.setConfig(config);
    manager.refreshServicePorts();
    // The configured port, also where nginx listens on another one.
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, nginxPort);
    QCOMPARE(manager.service(ServiceManager::mailCatcherName)->port, mailPort);
    QCOMPARE(manager.service(ServiceManager::dumpServerName)->port, dumpPort);
    // The webhook receiver and Dnsmasq rows must agree with the ports their own objects report,
    // not with a number from this test's data.
    QCOMPARE(manager.service(ServiceManager::webhookReceiverName)->port,
             qint64(stack.webhooks.port()));
    QCOMPARE(manager.service(ServiceManager::dnsmasqName)->port, qint64(stack.dnsmasq.port()));
}

void TstServiceTable::phpVersionsToServe_data()
{
    using Versions = QList<PhpVersion>;
    // Versions the test puts in place with installBrokenPhp. They need not work, since the list
    // under test only asks whether a version is installed.
    QTest::addColumn<Versions>("fakeInstalls");
    QTest::addColumn<Versions>("configured");
    QTest::addColumn<PhpVersion>("defaultVersion");
    QTest::addColumn<Versions>("expected");

    // The distribution's PHP 8.2 is the only real one here.
    QTest::newRow("only installed ones")
        << Versions {} << Versions {PhpVersion(8, 2), PhpVersion(9, 7)} << PhpVersion(8, 3)
        << Versions {PhpVersion(8, 2)};
    // The versions are ordered as text, so 8.10 comes before 8.2 because "1" sorts before "2". The
    // order in which they were configured plays no part.
    QTest::newRow("plain text order")
        << Versions {PhpVersion(8, 4), PhpVersion(8, 10)}
        << Versions {PhpVersion(8, 4), PhpVersion(8, 2), PhpVersion(8, 10)} << PhpVersion(8, 2)
        << Versions {PhpVersion(8, 10), PhpVersion(8, 2), PhpVersion(8, 4)};
    // The default version is served even if the configured list is empty, provided it is
    // installed. In the first row the default 8.3 is not installed and is left out.
    QTest::newRow("the default counts") << Versions {PhpVersion(9, 1)} << Versions {}
                                        << PhpVersion(9, 1) << Versions {PhpVersion(9, 1)};
    // Nothing else is put in place of missing versions: the installed 8.2 is not picked up,
    // because it is neither configured nor the default.
    QTest::newRow("nothing installed")
        << Versions {} << Versions {PhpVersion(9, 7)} << PhpVersion(9, 8) << Versions {};
}

void TstServiceTable::phpVersionsToServe()
{
    QFETCH(QList<PhpVersion>, fakeInstalls);
    QFETCH(QList<PhpVersion>, configured);
    QFETCH(PhpVersion, defaultVersion);
    QFETCH(QList<PhpVersion>, expected);

    ServiceStack stack;
    // Installs and settings are in place before start(), so the manager sees them from the
    // beginning.
    for (const PhpVersion version : fakeInstalls)
        stack.installBrokenPhp(version);
    AppConfig config = stack.config();
    config.phpVersions = configured;
    config.defaultPhpVersion = defaultVersion;
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    QCOMPARE(manager.phpVersionsToServe(), expected);
}

void TstServiceTable::resetKeepsPortsAndSwitches()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.setRetrySecond(std::chrono::hours(1));
    manager.refreshServicePorts();
    // One switch is turned off, because a reset that set them all back to the default would
    // otherwise go unnoticed.
    manager.setAutoRestart(false, ServiceManager::dumpServerName);
    // Gives the Nginx row a state, a message, a count and a pending retry, so the reset has
    // something to clear in each of them.
    manager.updateService(ServiceManager::nginxName, ServiceState::error, u"broken"_s);
    manager.autoRestart(ServiceManager::nginxName);
    // Taken after the preparation above, so the ports and switches compared below are those in
    // force just before the reset.
    const QList<ServiceInfo> before = manager.services();

    manager.resetServicesForStartup();
    for (qsizetype i = 0; i < before.size(); ++i) {
        const ServiceInfo &info = manager.services()[i];
        QCOMPARE(info.state, ServiceState::unknown);
        QVERIFY(!info.message);
        QCOMPARE(info.restartCount, 0);
        QVERIFY(!info.nextRetryAt);
        QCOMPARE(info.port, before[i].port);
        QCOMPARE(info.autoRestartEnabled, before[i].autoRestartEnabled);
    }
    // Comparing with the earlier copy would also pass if setAutoRestart had done nothing, so the
    // value itself is checked too.
    QVERIFY(!manager.service(ServiceManager::dumpServerName)->autoRestartEnabled);
    QCOMPARE(manager.startupServiceName(), u"Startup"_s);
}

void TstServiceTable::aPassOnAStoppedStackSchedulesNothing()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // One status pass turns the unknown rows into stopped ones. It must not take them for crashed
    // services, which would schedule restarts for a stack nobody has started.
    manager.refreshServiceStatus();
    for (const QString &name : ServiceManager::serviceNames())
        QVERIFY(!manager.hasRetryTask(name));
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::stopped);
    QCOMPARE(manager.service(ServiceManager::mailCatcherName)->state, ServiceState::stopped);
    // Pools nobody asked to start are stopped, not failed.
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->state, ServiceState::stopped);
    QVERIFY(manager.serviceLogs().isEmpty());
    // The root-level setup was never installed under this root.
    QVERIFY(manager.isNetworkRoutingWarning());
}

void TstServiceTable::stopAllOnAStackThatNeverRan()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.stopAll();
    // Rows that were never running also end as stopped, and without a message, so the stop does
    // not look like a failure.
    for (const ServiceInfo &info : manager.services()) {
        QCOMPARE(info.state, ServiceState::stopped);
        QVERIFY(!info.message);
    }
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    // All names are recorded as stopped by hand, including services that never ran.
    QCOMPARE(manager.manuallyStoppedServices(),
             QSet<QString>(ServiceManager::serviceNames().cbegin(),
                           ServiceManager::serviceNames().cend()));
    QVERIFY(!manager.hasHealthTimer());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    QCOMPARE(stack.notifier.posted.last(),
             (QPair<QString, QString>(u"Calvora Stopped"_s,
                                      u"All development services have stopped."_s)));
    QCOMPARE(stack.systemLog(),
             (QStringList {u"Stopping Calvora..."_s, u"All services stopped"_s}));
}

void TstServiceTable::routingRepair_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("tld");
    QTest::newRow("refused") << true << u"test"_s;
    QTest::newRow("installed") << false << u"test"_s;
    QTest::newRow("installed for another domain") << false << u"localdev"_s;
}

void TstServiceTable::routingRepair()
{
    QFETCH(bool, refused);
    QFETCH(QString, tld);

    ServiceStack stack;
    AppConfig config = stack.config();
    // value() is taken unchecked, so each tld in the data must be one that parse accepts.
    config.tld = LocalDomain::parse(tld).value();
    stack.setConfig(config);
    if (refused)
        stack.refuseAdministratorPrompt();
    ServiceManager &manager = stack.start();
    manager.refreshServiceStatus(); // nothing installed yet: the warning is on
    QVERIFY(manager.isNetworkRoutingWarning());

    manager.repairNetworkRouting();
    // The repair finishes after the call has returned, and its notification marks the end. Waiting
    // for a size of 1 also relies on nothing having been posted before, and first() below needs
    // that entry.
    QTRY_COMPARE_WITH_TIMEOUT(stack.notifier.posted.size(), 1, 30000);
    const auto [title, body] = stack.notifier.posted.first();
    if (refused) {
        // The log line puts a prefix before the reason, while the notification and the stored
        // failure carry the reason alone.
        QCOMPARE(stack.systemLog().last(),
                 u"Network routing repair failed: Authorization cancelled or failed."_s);
        QCOMPARE(title, u"Calvora Networking Setup Required"_s);
        QCOMPARE(body, u"Authorization cancelled or failed."_s);
        QVERIFY(manager.isNetworkRoutingWarning());
        // The banner says so too: a notification may be off or missed.
        QCOMPARE(manager.networkRoutingFailure(), u"Authorization cancelled or failed."_s);
    } else {
        QCOMPARE(stack.systemLog().last(), u"Network routing repaired successfully."_s);
        QCOMPARE(title, u"Calvora Networking Configured"_s);
        // The configured port and domain, not fixed ones.
        QCOMPARE(
            body,
            u"Port %1 and .%2 domain resolution are now active."_s.arg(config.nginxPort).arg(tld));
        // A successful repair takes the warning back without another status pass.
        QVERIFY(!manager.isNetworkRoutingWarning());
        QVERIFY(stack.helper.isInstalled());
    }
    // Nothing was started by it.
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::stopped);
}

void TstServiceTable::startingPhpFpmWithoutARuntime()
{
    ServiceStack stack;
    AppConfig config = stack.config();
    // Version 9.7 is both the only configured one and the default, and it is not installed, so
    // there is nothing to serve and the start must fail.
    config.phpVersions = {PhpVersion(9, 7)};
    config.defaultPhpVersion = PhpVersion(9, 7);
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    manager.startService(ServiceManager::phpFpmName);
    // The failure may arrive after startService has returned, so the state is polled for up to
    // five seconds. The message and the log are read only once the row is in error.
    QTRY_COMPARE_WITH_TIMEOUT(manager.service(ServiceManager::phpFpmName)->state,
                              ServiceState::error, 5000);
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->message,
             u"No installed PHP runtimes found"_s);
    QCOMPARE(manager.serviceLog(ServiceManager::phpFpmName),
             QStringList {u"Failed to start PHP-FPM: No installed PHP runtimes found"_s});
    QVERIFY(!manager.hasRetryTask(ServiceManager::phpFpmName)); // a user's start never retries
}

QTEST_GUILESS_MAIN(TstServiceTable)
#include "tst_servicetable.moc"
