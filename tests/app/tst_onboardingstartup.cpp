// SPDX-License-Identifier: GPL-3.0-or-later
// The last onboarding step's component check and the feedback it derives from the orchestrator.
#include "onboardingharness.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

using Feedback = OnboardingStartupFeedback;
// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace. The alias it registers is the column type that syncFeedback_data() adds and
// syncFeedback() fetches.
Q_DECLARE_METATYPE(Feedback)
Q_DECLARE_METATYPE(OrchestratorSnapshot)

namespace {

// Begins with a space because the tests append it directly to the list of found components.
const QString allInstalledTail
    = u" are already installed. No download is needed; Calvora will verify and start them."_s;
const QString alreadyInstalledRun
    = u"All core components were already installed, so no download was needed. Calvora verified "
      "them and started the local services."_s;
// Expected in place of alreadyInstalledRun once a start has had components to download.
const QString downloadedRun
    = u"Missing components were installed successfully and the local services are now running."_s;
const QString stoppedStart
    = u"Startup stopped before the services became ready. Review the logs and retry."_s;
// Stands in for the orchestrator's error both when there is none and when its text is empty.
const QString defaultFailure
    = u"Review the startup logs for the service that failed, then retry."_s;

// Builds a snapshot with no start under way and no error unless told otherwise. An absent error
// (nullopt) and an empty one (QString()) stay distinct, and the table has a row for each.
OrchestratorSnapshot state(ServiceState global, bool provisioning = false,
                           std::optional<QString> error = std::nullopt)
{
    return {global, provisioning, std::move(error)};
}

} // namespace

// The first two tables call functions that need no instance. The other tests build a harness of
// their own for each run or row, so no feedback carries over.
class TstOnboardingStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void componentSentence_data();
    void componentSentence();
    void progressCard_data();
    void progressCard();
    void syncFeedback_data();
    void syncFeedback();
    void installedComponentsAreFound();
    void missingComponentsFailToStartAndRetry();
};

void TstOnboardingStartup::componentSentence_data()
{
    using Versions = QList<PhpVersion>;
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<Versions>("php");
    QTest::addColumn<PhpVersion>("defaultPhp");
    QTest::addColumn<QString>("sentence");

    // The versions go in as 8.4, 8.3 and come out as 8.3, 8.4: the sentence sorts them itself.
    QTest::newRow("all present") << QStringList() << Versions {PhpVersion(8, 4), PhpVersion(8, 3)}
                                 << PhpVersion(8, 3)
                                 << u"Nginx, Dnsmasq, dependencies, and PHP 8.3, 8.4"_s
            + allInstalledTail;
    // Compared as text, "8.10" and "8.2" first differ at '1' against '2', so 8.10 leads. The
    // default 8.3 is absent here, yet nothing is to be downloaded: another installed PHP is
    // enough.
    QTest::newRow("text order puts 8.10 first")
        << QStringList() << Versions {PhpVersion(8, 2), PhpVersion(8, 10)} << PhpVersion(8, 3)
        << u"Nginx, Dnsmasq, dependencies, and PHP 8.10, 8.2"_s + allInstalledTail;
    // Missing core parts keep the order they are given in. The default PHP is added last, and only
    // because the list of installed versions is empty.
    QTest::newRow("nothing present")
        << QStringList {u"Nginx"_s, u"Dnsmasq"_s, u"OpenSSL"_s, u"PCRE2"_s} << Versions()
        << PhpVersion(8, 3)
        << u"Calvora needs to download: Nginx, Dnsmasq, OpenSSL, PCRE2, PHP 8.3. Progress will be "
           "shown here."_s;
    QTest::newRow("only php missing")
        << QStringList() << Versions() << PhpVersion(8, 4)
        << u"Calvora needs to download: PHP 8.4. Progress will be shown here."_s;
    QTest::newRow("core missing, php present")
        << QStringList {u"PCRE2"_s} << Versions {PhpVersion(8, 3)} << PhpVersion(8, 3)
        << u"Calvora needs to download: PCRE2. Progress will be shown here."_s;
}

void TstOnboardingStartup::componentSentence()
{
    QFETCH(QStringList, missing);
    QFETCH(QList<PhpVersion>, php);
    QFETCH(PhpVersion, defaultPhp);
    QFETCH(QString, sentence);
    QCOMPARE(OnboardingStartup::componentSentence(missing, php, defaultPhp), sentence);
}

void TstOnboardingStartup::progressCard_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("bar");

    QTest::newRow("start") << 0.0 << 0 << 0.05;
    // The number and the bar part ways below the floor: 0.02 reads as 2 percent, while the bar is
    // drawn at 0.05.
    QTest::newRow("first step") << 0.02 << 2 << 0.05;
    QTest::newRow("at the floor") << 0.05 << 5 << 0.05;
    // 0.457 is 45.7 percent and shows as 45, while the bar keeps the exact fraction. By the same
    // rule 0.999 stays at 99, so 100 is not shown early.
    QTest::newRow("truncated, not rounded") << 0.457 << 45 << 0.457;
    QTest::newRow("almost done") << 0.999 << 99 << 0.999;
    QTest::newRow("done") << 1.0 << 100 << 1.0;
}

void TstOnboardingStartup::progressCard()
{
    QFETCH(double, progress);
    QFETCH(int, percent);
    QFETCH(double, bar);
    QCOMPARE(OnboardingStartup::progressPercent(progress), percent);
    QCOMPARE(OnboardingStartup::progressBarValue(progress), bar);
}

void TstOnboardingStartup::syncFeedback_data()
{
    QTest::addColumn<QList<OrchestratorSnapshot>>("states");
    QTest::addColumn<Feedback>("feedback");
    QTest::addColumn<bool>("downloading");

    const auto running = state(ServiceState::running);
    // The global state is still stopped here; the provisioning flag alone marks a start under way.
    const auto provisioning = state(ServiceState::stopped, true);
    QTest::newRow("running") << QList {running} << Feedback::succeeded(alreadyInstalledRun)
                             << false;
    QTest::newRow("running wins over a start under way")
        << QList {state(ServiceState::running, true)} << Feedback::succeeded(alreadyInstalledRun)
        << false;
    QTest::newRow("start under way") << QList {provisioning} << Feedback::starting() << true;
    // The old error is still in the snapshot, but the provisioning flag outranks it, so a retry
    // does not show the previous failure.
    QTest::newRow("retry under way after an error")
        << QList {state(ServiceState::error, true, u"old"_s)} << Feedback::starting() << true;
    QTest::newRow("error with text")
        << QList {provisioning, state(ServiceState::error, false, u"Port 80 is taken"_s)}
        << Feedback::failed(u"Port 80 is taken"_s) << false;
    QTest::newRow("error without text")
        << QList {state(ServiceState::error)} << Feedback::failed(defaultFailure) << false;
    QTest::newRow("error with an empty text")
        << QList {state(ServiceState::error, false, QString())} << Feedback::failed(defaultFailure)
        << false;
    // The first snapshot moves the feedback to starting. Only from there does a stopped state
    // count as a failure; the rows below show it leaving idle and success alone.
    QTest::newRow("stopped while starting") << QList {provisioning, state(ServiceState::stopped)}
                                            << Feedback::failed(stoppedStart) << false;
    QTest::newRow("unknown while starting") << QList {provisioning, state(ServiceState::unknown)}
                                            << Feedback::failed(stoppedStart) << false;
    QTest::newRow("stopped with nothing begun")
        << QList {state(ServiceState::stopped)} << Feedback::idle() << false;
    QTest::newRow("stopped after success keeps success")
        << QList {running, state(ServiceState::stopped)} << Feedback::succeeded(alreadyInstalledRun)
        << false;
}

void TstOnboardingStartup::syncFeedback()
{
    QFETCH(QList<OrchestratorSnapshot>, states);
    QFETCH(Feedback, feedback);
    QFETCH(bool, downloading);

    OnboardingHarness harness;
    // Declared after the harness, so it is destroyed first, while the manager and store it was
    // built on still exist.
    OnboardingStartup startup(*harness.stack.manager, harness.stack.app.store(),
                              harness.stack.downloads, harness.stack.binary);
    // One object takes the snapshots in order, because the outcome of the last one can depend on
    // the feedback left by those before it.
    for (const OrchestratorSnapshot &snapshot : states)
        startup.syncStartupFeedback(snapshot);
    QCOMPARE(startup.startupFeedback().kind, feedback.kind);
    QCOMPARE(startup.startupFeedback().message, feedback.message);
    QCOMPARE(startup.isDownloadingComponents(), downloading);
}

void TstOnboardingStartup::installedComponentsAreFound()
{
    // The distribution's nginx, dnsmasq, OpenSSL, PCRE2 and PHP 8.2 count as installed.
    OnboardingHarness harness;
    OnboardingStartup startup(*harness.stack.manager, harness.stack.app.store(),
                              harness.stack.downloads, harness.stack.binary);
    QCOMPARE(startup.componentStatus(), u"Checking installed components..."_s);
    startup.refreshComponentStatus();
    // The check finishes asynchronously, so the event loop has to turn before its result can be
    // read.
    QTRY_VERIFY_WITH_TIMEOUT(!startup.isCheckingComponents(), 20000);
    // On failure the status sentence is printed, which names the components that were not found.
    QVERIFY2(startup.allRequiredComponentsInstalled(), qPrintable(startup.componentStatus()));
    QCOMPARE(startup.componentStatus(),
             u"Nginx, Dnsmasq, dependencies, and PHP 8.2"_s + allInstalledTail);
}

void TstOnboardingStartup::missingComponentsFailToStartAndRetry()
{
    // No program is found and no download host answers: the start fails with the
    // orchestrator's own error, and a retry starts the whole thing again.
    OnboardingHarness harness(false);
    ServiceManager &services = *harness.stack.manager;
    OnboardingStartup startup(services, harness.stack.app.store(), harness.stack.downloads,
                              harness.stack.binary);
    // The slot is overloaded, and qOverload<>() picks the form without a snapshot. Both signals
    // are connected because the feedback depends on the provisioning flag as well as the global
    // state.
    connect(&services, &ServiceManager::isProvisioningChanged, &startup,
            qOverload<>(&OnboardingStartup::syncStartupFeedback));
    connect(&services, &ServiceManager::globalStateChanged, &startup,
            qOverload<>(&OnboardingStartup::syncStartupFeedback));
    // Counts the starts that reach the manager, which shows whether a press was passed on or
    // ignored.
    QSignalSpy starts(&services, &ServiceManager::startRequested);

    startup.startProvisioning();
    // No event loop has turned since the press, so the feedback must change within
    // startProvisioning() itself.
    QCOMPARE(startup.startupFeedback(), Feedback::starting());
    QVERIFY(startup.isDownloadingComponents());
    // A second press while the start runs does nothing.
    startup.startProvisioning();
    QCOMPARE(starts.count(), 1);
    // The check the start asked for answers while the start runs.
    QTRY_VERIFY_WITH_TIMEOUT(!startup.isCheckingComponents(), 20000);
    QVERIFY(!startup.allRequiredComponentsInstalled());
    QCOMPARE(startup.componentStatus(),
             u"Calvora needs to download: Nginx, Dnsmasq, OpenSSL, PCRE2, PHP 8.2. Progress will "
             "be shown here."_s);
    QVERIFY(startup.startupRequiredDownloads());

    QTRY_COMPARE_WITH_TIMEOUT(startup.startupFeedback().kind, Feedback::Kind::failed, 60000);
    QVERIFY(!startup.isDownloadingComponents());
    // Must come before the next line dereferences the error; a failed QVERIFY leaves the test
    // here.
    QVERIFY(services.provisioningError().has_value());
    QCOMPARE(startup.startupFeedback().message, *services.provisioningError());

    // Accepted this time because the feedback is failed and no longer starting, so the count of
    // starts goes from 1 to 2.
    startup.startProvisioning();
    QCOMPARE(starts.count(), 2);
    QCOMPARE(startup.startupFeedback(), Feedback::starting());
    QTRY_COMPARE_WITH_TIMEOUT(startup.startupFeedback().kind, Feedback::Kind::failed, 60000);

    // Had that start succeeded, the card would say the downloads were made.
    startup.syncStartupFeedback(state(ServiceState::running));
    // The same running snapshot gives alreadyInstalledRun in syncFeedback(). Here the check found
    // components missing, so the other sentence is due, even though the feedback was failed just
    // before.
    QCOMPARE(startup.startupFeedback(), Feedback::succeeded(downloadedRun));
}

// The test class is declared in a .cpp file, so its generated meta-object code has to be included
// below for the program to link.
QTEST_MAIN(TstOnboardingStartup)
#include "tst_onboardingstartup.moc"
