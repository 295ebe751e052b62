// SPDX-License-Identifier: GPL-3.0-or-later
// The first-run sheet from its first step to a running stack: the distribution's nginx, dnsmasq
// and PHP-FPM 8.2 on free high ports in a temporary folder.
#include "onboardingharness.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The headline of a start that succeeded: ready, or a warning where the machine's resolver
// leaves the site names unanswered.
QString startedTitle(const OnboardingView &view)
{
    return view.resolverCardTitle().isEmpty()
        ? QStringLiteral("Calvora is ready")
        : OnboardingView::startedWithoutNamesTitle.toString();
}

QString title(const QAbstractButton *button)
{
    QString text = button->text();
    return text.replace(u"&&"_s, u"&"_s);
}

void grabStep(QWidget *view, const QString &name)
{
    // Layouts settle through the requests they post.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view->grab().save(QCoreApplication::applicationDirPath() + u"/onboarding-"_s + name
                      + u".png"_s);
}

} // namespace

class TstOnboardingFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fromFirstStepToRunningStack();
    void aStartWithWarningsIsNotCalledReady_data();
    void aStartWithWarningsIsNotCalledReady();

private:
    QTemporaryDir m_home;
};

void TstOnboardingFlow::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

void TstOnboardingFlow::fromFirstStepToRunningStack()
{
    OnboardingHarness harness;
    ServiceManager &services = *harness.stack.manager;
    const QString sites = m_home.filePath(u"Sites"_s);
    QVERIFY(QDir().mkpath(sites));

    auto view = harness.makeView();
    QSignalSpy finished(view.get(), &OnboardingView::finished);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!view->model().isCheckingCa() && !view->model().isCheckingCli(),
                             20000);

    // Step 1: the sites folder.
    view->webrootField()->selectAll();
    QTest::keyClicks(view->webrootField(), u"~/Sites"_s);
    grabStep(view.get(), u"1-sites-folder"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QCOMPARE(view->model().currentStep(), 1);
    QCOMPARE(harness.stack.config().webroot, sites);

    // Step 2: trust is skipped.
    grabStep(view.get(), u"2-trust"_s);
    QCOMPARE(title(view->primaryButton()), u"Skip HTTPS Trust for Now"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);

    // Step 3: the link goes into the fixture's folder.
    QTest::mouseClick(view->cliButton(), Qt::LeftButton);
    QCOMPARE(title(view->cliButton()), u"CLI Installed (~/bin/calvora)"_s);
    grabStep(view.get(), u"3-command-link"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);

    // Step 4: everything is found on the system; start it.
    QCOMPARE(view->model().currentStep(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(view->cardTitle(), u"Core components found"_s, 20000);
    QCOMPARE(view->cardDetail(),
             u"Nginx, Dnsmasq, dependencies, and PHP 8.2 are already installed. No download is "
             "needed; Calvora will verify and start them."_s);
    QCOMPARE(title(view->startButton()), u"Verify Installed Components & Start"_s);
    QVERIFY(view->openButton()->isHidden());
    grabStep(view.get(), u"4-components"_s);

    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    QVERIFY(view->isProgressCardVisible());
    QVERIFY(view->startingIndicator()->isVisible());
    QVERIFY(view->previousButton()->isHidden());
    QVERIFY(view->progressBarFraction() >= 0.05);
    grabStep(view.get(), u"4-starting"_s);

    QTRY_COMPARE_WITH_TIMEOUT(view->cardTitle(), startedTitle(*view), 120000);
    QCOMPARE(services.globalState(), ServiceState::running);
    QCOMPARE(view->cardDetail(),
             u"All core components were already installed, so no download was needed. Calvora "
             "verified them and started the local services."_s);
    QVERIFY(view->openButton()->isVisible());
    QVERIFY(view->startingIndicator()->isHidden());
    grabStep(view.get(), u"4-ready"_s);

    QVERIFY(!harness.stack.defaults.value(OnboardingModel::completedKey, false).toBool());
    QTest::mouseClick(view->openButton(), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QVERIFY(harness.stack.defaults.value(OnboardingModel::completedKey, false).toBool());
    // Finishing stops nothing.
    QCOMPARE(services.globalState(), ServiceState::running);

    // A sheet shown while the stack runs reports it ready on entering the last step.
    auto again = harness.makeView();
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    for (int i = 0; i < 3; ++i)
        again->model().advanceStep();
    QCOMPARE(again->cardTitle(), startedTitle(*again));
    QVERIFY(again->openButton()->isVisible());
}

void TstOnboardingFlow::aStartWithWarningsIsNotCalledReady_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("why");

    const QString advice = u"Authorization cancelled or failed: nothing was changed. Try again and "
                           "confirm with an administrator's password; if no prompt appears, start "
                           "your desktop's authentication agent. "_s;
    QTest::newRow("dismissed without a word")
        << QByteArray() << 126 << u"Authorization cancelled or failed."_s;
    // pkexec's own words, as a user without an authentication agent or without the right meets
    // them: they stand in brackets of their own.
    QTest::newRow("no authentication agent")
        << "Error executing command as another user: No authentication agent found."_ba << 127
        << advice + u"(Error executing command as another user: No authentication agent found.)"_s;
    QTest::newRow("not authorised")
        << "Error executing command as another user: Not authorized\n\nThis incident has been "
           "reported."_ba
        << 127 << advice + u"(Error executing command as another user: Not authorized)."_s;
}

// The administrator prompt refused, as it is for a user who is not root: the stack runs, but port
// 80 does not reach it, and the card says why in sentences that read whole.
void TstOnboardingFlow::aStartWithWarningsIsNotCalledReady()
{
    QFETCH(QByteArray, said);
    QFETCH(int, status);
    QFETCH(QString, why);

    OnboardingHarness harness;
    // The machine resolves the local domain: the refused prompt is the one thing to warn of.
    const QDir root(harness.stack.root.path());
    QVERIFY(root.mkpath(u"run/systemd/resolve"_s));
    QVERIFY(TestFiles::write(root.filePath(u"etc/resolv.conf"_s), "nameserver 127.0.0.53\n"));
    AppConfig config = harness.stack.config();
    config.nginxPort = TestPorts::freeRedirectedPort();
    QVERIFY(config.nginxPort > 0);
    harness.stack.setConfig(config);
    harness.stack.refuseAdministratorPrompt(said, status);

    auto view = harness.makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    for (int i = 0; i < 3; ++i)
        view->model().advanceStep();
    QTRY_COMPARE_WITH_TIMEOUT(view->cardTitle(), u"Core components found"_s, 20000);
    QTest::mouseClick(view->startButton(), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(view->cardTitle(), u"Calvora is running with warnings"_s, 120000);
    QCOMPARE(harness.stack.manager->globalState(), ServiceState::running);
    const QStringList paragraphs = view->cardDetail().split(u"\n\n"_s);
    QCOMPARE(paragraphs.size(), 2);
    QCOMPARE(paragraphs.constLast(),
             u"Port %1 & DNS routing not set up: %2 Sites answer on port %3 until \u201cFix Port 80 "
             "& DNS\u201d in Services succeeds."_s.arg(config.nginxPort)
                 .arg(why)
                 .arg(config.nginxPort + 8000));
    QVERIFY(view->openButton()->isVisible());
}

QTEST_MAIN(TstOnboardingFlow)
#include "tst_onboardingflow.moc"
