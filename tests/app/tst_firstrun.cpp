// SPDX-License-Identifier: GPL-3.0-or-later
// A newcomer's first run of the assembled application on its shared managers: the default PHP
// version follows what is installed, onboarding in the main window's sheet starts the real
// stack, and a PHP site of the sites folder answers through nginx and PHP-FPM.
#include "services/servicestack.h"

#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/onboarding/onboardingview.h"
#include "app/windowregistry.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/defaultphpversion.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "webstack/dnsmasqmanager.h"

#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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

QString fetch(qint64 port, const QString &host)
{
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"--max-time"_s, u"5"_s, u"-H"_s, u"Host: "_s + host,
                           u"http://127.0.0.1:%1/"_s.arg(port)});
    curl.waitForFinished(10000);
    return QString::fromUtf8(curl.readAllStandardOutput());
}

} // namespace

class TestFirstRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onboardingServesTheFirstSite();
    void cleanupTestCase();

private:
    QTemporaryDir m_home;
};

void TestFirstRun::onboardingServesTheFirstSite()
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    const QString sites = m_home.filePath(u"Sites"_s);
    QVERIFY(QDir().mkpath(sites + u"/blog"_s));
    TestFiles::write(sites + u"/blog/index.php"_s,
                     "<?php echo 'Hello from ' . $_SERVER['HTTP_HOST'] . ' PHP ' . PHP_MAJOR_VERSION"
                     " . '.' . PHP_MINOR_VERSION;\n");

    // The settings as a first launch finds them, on ports of this test.
    ConfigStore &store = ConfigStore::shared();
    QVERIFY(!QFile::exists(store.configPath()));
    QCOMPARE(store.config().defaultPhpVersion, PhpVersion(8, 3));
    QVERIFY(DefaultPhpVersion::adoptInstalled(store, BinaryManager::shared()));
    QCOMPARE(store.config().defaultPhpVersion, PhpVersion(8, 2));
    useFreePortsForSharedStack();

    CalvoraApp app;
    app.start({});
    auto *window = qobject_cast<QMainWindow *>(app.windows().window(u"main"_s));
    QVERIFY(window);
    auto *content = qobject_cast<MainUnifiedView *>(window->centralWidget());
    QVERIFY(content);
    QTRY_VERIFY(content->onboardingDialog());
    auto *onboarding = content->onboardingDialog()->findChild<OnboardingView *>();
    QVERIFY(onboarding);

    onboarding->webrootField()->clear();
    QTest::keyClicks(onboarding->webrootField(), u"~/Sites"_s);
    QTest::mouseClick(onboarding->primaryButton(), Qt::LeftButton); // the sites folder
    QTRY_COMPARE(store.config().webroot, sites);
    QTest::mouseClick(onboarding->primaryButton(), Qt::LeftButton); // no trust for now
    QTest::mouseClick(onboarding->primaryButton(), Qt::LeftButton); // no command link
    // The start is offered once the check of what is installed has answered.
    QTRY_VERIFY_WITH_TIMEOUT(onboarding->startButton()->isEnabled(), 20000);
    QTest::mouseClick(onboarding->startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(onboarding->cardTitle(), startedTitle(*onboarding), 120000);
    QCOMPARE(ServiceManager::shared().globalState(), ServiceState::running);

    QTest::mouseClick(onboarding->openButton(), Qt::LeftButton);
    QTRY_VERIFY(!content->onboardingDialog());
    QVERIFY(UserDefaults::shared().value(u"hasCompletedOnboarding"_s).toBool());

    QTRY_COMPARE_WITH_TIMEOUT(fetch(store.config().nginxPort, u"blog.test"_s),
                              u"Hello from blog.test PHP 8.2"_s, 30000);
}

void TestFirstRun::cleanupTestCase()
{
    ServiceManager &services = ServiceManager::shared();
    QTRY_VERIFY_WITH_TIMEOUT(!services.isProvisioning(), 30000);
    services.stopAll();
}

QTEST_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
