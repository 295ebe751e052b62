// SPDX-License-Identifier: GPL-3.0-or-later
// What the foot, the tray and the services table say of the stack agrees with what runs: after
// a launch beside the stack an earlier run left running (the application quits without stopping
// nginx, the pools or dnsmasq), whether or not this launch starts the stack, also when nginx
// refuses the configuration on disk and keeps serving the one it holds; and after a start whose
// administrator prompt was refused, which runs with warnings.
#include "app/mainview/sidebarfoot.h"
#include "app/menubar/menubarview.h"
#include "app/menubar/quickhubrow.h"
#include "app/menubar/servicegridtile.h"
#include "services/servicestack.h"
#include "sites/servingrecord.h"
#include "waiting.h"

#include <QLabel>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

QString fetch(qint64 port, const QString &host)
{
    return QString::fromUtf8(Waiting::httpGet(quint16(port), host).body);
}

} // namespace

class TstStackStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyPlaceTellsWhatRuns_data();
    void everyPlaceTellsWhatRuns();
    void aStartWithWarningsSaysSoEverywhere();
};

void TstStackStates::initTestCase()
{
    for (const QString &program :
         {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s, u"/usr/sbin/dnsmasq"_s}) {
        if (!QFile::exists(program))
            QFAIL(qPrintable(program + u" is not installed"_s));
    }
}

void TstStackStates::everyPlaceTellsWhatRuns_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("brokenInclude");
    QTest::addColumn<QString>("foot");
    QTest::addColumn<QString>("badge");

    // Nothing is started: what runs is the earlier run's, and the catchers went with it.
    QTest::newRow("not started at launch")
        << false << false << u"Nginx, Dnsmasq, PHP-FPM running"_s << u"Partial"_s;
    // Started, while nginx refuses every reload and answers with the configuration it holds.
    QTest::newRow("started, an include broken meanwhile")
        << true << true << u"Services active"_s << u"Running"_s;
}

void TstStackStates::everyPlaceTellsWhatRuns()
{
    QFETCH(bool, autoStart);
    QFETCH(bool, brokenInclude);
    QFETCH(QString, foot);
    QFETCH(QString, badge);

    ServiceStack first;
    first.onboardingComplete = true;
    QVERIFY(TestFiles::write(first.sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';"));
    first.start();
    QVERIFY(first.startStack());
    QCOMPARE(first.manager->globalState(), ServiceState::running);
    const qint64 port = NginxManager::httpListenPort(first.config());
    QTRY_COMPARE_WITH_TIMEOUT(fetch(port, u"blog.test"_s), u"blog"_s, 30000);
    first.quit();

    if (brokenInclude) {
        QVERIFY(TestFiles::write(first.app.store().nginxConfigDir() + u"/dozu.conf.d/zz.conf"_s,
                                 "bogus_directive on;\n"));
    }
    ServiceStack second(first);
    second.start([autoStart](ServiceManager &manager) {
        // Only nginx's own end may tell that it ended: no health pass comes in this test.
        manager.setHealthInterval(std::chrono::hours(1));
        manager.lookAtLaunch(autoStart);
    });
    if (autoStart)
        QVERIFY(second.startStack());

    SidebarFoot sidebarFoot(*second.manager);
    MenuBarView tray({*second.manager, *second.sites, second.databases, second.dumpServer,
                      second.mailStore, second.app.store(), second.dnsmasq, {}, {}});
    const auto trayBadge = [&tray] {
        QLabel *label = tray.findChild<QLabel *>(u"stateBadgeText"_s);
        return label ? label->text() : u"<no badge>"_s;
    };
    const auto blog = [&second]() -> Site {
        for (const Site &site : second.sites->sites()) {
            if (site.name == u"blog"_s)
                return site;
        }
        return {};
    };
    const auto recorded = [&second] {
        return ServingRecord::read(ServingRecord::path(second.app.store()))
            .value_or(ServingRecord::Verdicts())
            .value(u"blog"_s, u"<not recorded>"_s);
    };

    // nginx answers with the block it holds, and every place says so.
    QCOMPARE(fetch(port, u"blog.test"_s), u"blog"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(blog().isServed(), qPrintable(blog().unservedReason), 30000);
    QTRY_COMPARE(recorded(), QString());
    QTRY_COMPARE(sidebarFoot.appearance().statusText, foot);
    QTRY_COMPARE(trayBadge(), badge);
    QTRY_COMPARE(tray.hubRow(u"hub_sites"_s)->subtitle(), u"1 Sites Active"_s);
    QCOMPARE(tray.tile(u"tile_nginx"_s)->state(), ServiceState::running);
    QCOMPARE(tray.tile(u"tile_phpFpm"_s)->state(), ServiceState::running);
    QCOMPARE(second.manager->service(ServiceManager::nginxName)->state, ServiceState::running);
    if (brokenInclude)
        QVERIFY(second.nginx.refusal().contains(u"bogus_directive"_s));

    // nginx ends behind the application's back: every place follows, without a health pass
    // (nor the automatic restart, held off here).
    second.manager->setRetrySecond(std::chrono::hours(1));
    const std::optional<qint32> master = second.nginx.readPid();
    QVERIFY(master);
    QVERIFY(::kill(pid_t(*master), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!blog().isServed(), 30000);
    QCOMPARE(fetch(port, u"blog.test"_s), QString());
    QTRY_COMPARE(recorded(), blog().unservedReason);
    QTRY_COMPARE(tray.hubRow(u"hub_sites"_s)->subtitle(), u"0 Sites Active"_s);
    QTRY_COMPARE(tray.tile(u"tile_nginx"_s)->state(), ServiceState::stopped);
}

void TstStackStates::aStartWithWarningsSaysSoEverywhere()
{
    ServiceStack stack;
    stack.onboardingComplete = true;
    // A privileged port, as port 80 is: nginx listens 8000 above it, where the redirect the
    // refused prompt would have set up leads.
    AppConfig config = stack.config();
    config.nginxPort = TestPorts::freeRedirectedPort();
    QVERIFY(config.nginxPort > 0);
    stack.setConfig(config);
    const qint64 listenPort = config.nginxPort + 8000;
    stack.refuseAdministratorPrompt();
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.html"_s, "blog"));
    stack.start();
    QVERIFY(stack.startStack());
    ServiceManager &manager = *stack.manager;
    QCOMPARE(manager.globalState(), ServiceState::running);
    QVERIFY(!manager.startWarnings().isEmpty());
    QTRY_COMPARE(fetch(listenPort, u"blog.test"_s), u"blog"_s);

    SidebarFoot sidebarFoot(manager);
    MenuBarView tray({manager, *stack.sites, stack.databases, stack.dumpServer, stack.mailStore,
                      stack.app.store(), stack.dnsmasq, {}, {}});
    // Not a green "active": the foot says there are warnings and what they are.
    QCOMPARE(sidebarFoot.appearance().statusText, u"Services active with warnings"_s);
    QCOMPARE(sidebarFoot.appearance().dotTone, FootTone::orange);
    QVERIFY2(sidebarFoot.appearance().statusToolTip.contains(
                 u"Port %1 & DNS routing not set up"_s.arg(config.nginxPort)),
             qPrintable(sidebarFoot.appearance().statusToolTip));
    QLabel *badge = tray.findChild<QLabel *>(u"stateBadgeText"_s);
    QVERIFY(badge);
    QCOMPARE(badge->text(), u"Warnings"_s);
    // The port the sites answer on, in the tray and in the table alike.
    const QString port = u"Port %1"_s.arg(listenPort);
    QCOMPARE(tray.tile(u"tile_nginx"_s)->detail(), port);
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, listenPort);

    // A stop ends the warnings with the start they belonged to.
    manager.stopAll();
    QCOMPARE(sidebarFoot.appearance().statusText, u"Services stopped"_s);
    QTRY_COMPARE(badge->text(), u"Stopped"_s);
}

QTEST_MAIN(TstStackStates)
#include "tst_stackstates.moc"
