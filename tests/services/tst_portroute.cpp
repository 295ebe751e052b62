// SPDX-License-Identifier: GPL-3.0-or-later
// The redirect of port 80 to nginx on the real stack, inside a network namespace of the test's
// own: its loopback and its firewall are the test's, so nginx serves on 8080 there and the
// redirect's table is loaded, emptied and loaded again without touching the machine's. The
// elevation program runs the root helper on the temporary system root and then loads the table
// the helper wrote, as the helper does on the real system.
#include "missingtools.h"
#include "privatenetwork.h"
#include "servicestack.h"

#include "core/processrunner.h"
#include "sites/servingrecord.h"
#include "waiting.h"

#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool s_privateNetwork = false;

QString nft()
{
    return QStandardPaths::findExecutable(u"nft"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
}

// What a firewall reload does to the table: every rule of the namespace is gone.
bool flushRuleset()
{
    return ProcessRunner::run(nft(), {u"flush"_s, u"ruleset"_s}, {}, {}, 20).exitCode == 0;
}

// The HTTP status port `port` answers a GET of blog.test with; "000" when nothing answers.
QString statusOnPort(int port)
{
    const ProcessResult result = ProcessRunner::run(
        u"/usr/bin/curl"_s,
        {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--max-time"_s, u"5"_s, u"-w"_s, u"%{http_code}"_s,
         u"-H"_s, u"Host: blog.test"_s, u"http://127.0.0.1:%1/"_s.arg(port)},
        {}, {}, 20);
    return result.stdOut.trimmed();
}

} // namespace

class TstPortRoute : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void aRouteGoneUnderARunningStackIsSaidUntilFixed();
    void aStartLoadsAGoneRouteAgain_data();
    void aStartLoadsAGoneRouteAgain();
    void aPortChangeMovesTheRedirectOfAnAdoptedStack();

private:
    // A stack on ports 80 and 443 with the site blog, whose elevation program loads the table
    // into the test's namespace.
    void prepare(ServiceStack &stack);
    static QString blogReason(ServiceStack &stack);
};

void TstPortRoute::init()
{
    if (!s_privateNetwork) {
        if (missingToolsFail())
            QFAIL("a network namespace needs root, and the test command runs the tests as root");
        QSKIP("a network namespace needs root");
    }
    if (nft().isEmpty())
        SKIP_OR_FAIL_MISSING_TOOL("nft is not installed");
}

void TstPortRoute::prepare(ServiceStack &stack)
{
    AppConfig config = stack.config();
    config.nginxPort = 80;
    config.nginxSslPort = 443;
    stack.setConfig(config);
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.html"_s, "blog"));
    const QString elevation = stack.root.filePath(u"elevate"_s);
    QVERIFY(TestFiles::write(elevation, "#!/bin/sh\n"
                                        "\"$@\" || exit $?\n"
                                        "case $4 in install | reinstall)\n"
                                        "    exec sh \"$3/etc/calvora/calvora-nft-apply.sh\" ;;\n"
                                        "esac\n"));
    QVERIFY(QFile::setPermissions(elevation, TestFiles::mode0755));
    stack.helper.setElevationCommand(elevation);
}

QString TstPortRoute::blogReason(ServiceStack &stack)
{
    const QList<Site> &sites = stack.sites->sites();
    const auto found = std::find_if(sites.cbegin(), sites.cend(),
                                    [](const Site &site) { return site.name == u"blog"; });
    return found == sites.cend() ? u"(not listed)"_s : found->unservedReason;
}

void TstPortRoute::aRouteGoneUnderARunningStackIsSaidUntilFixed()
{
    ServiceStack stack;
    prepare(stack);
    ServiceManager &manager = stack.start();
    manager.setHealthInterval(std::chrono::milliseconds(50));
    QVERIFY(stack.startStack());
    QCOMPARE(manager.provisioningStatus(), u"Calvora is ready — all services are running."_s);
    QCOMPARE(statusOnPort(80), u"200"_s);
    QVERIFY(!manager.isNetworkRoutingWarning());
    QTRY_COMPARE(blogReason(stack), QString());

    QVERIFY(flushRuleset());
    QCOMPARE(statusOnPort(80), u"000"_s);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNetworkRoutingWarning(), 10000);
    const QString missing = ServingRecord::routeMissingReason(80, 8080);
    QTRY_COMPARE(blogReason(stack), missing);
    // What the command line reads.
    QTRY_COMPARE(ServingRecord::read(ServingRecord::path(stack.app.store()))
                     .value_or(ServingRecord::Verdicts())
                     .value(u"blog"_s),
                 missing);
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, 8080);
    QCOMPARE(manager.sitePort(), 8080);
    // The foot and the tray read the start's warnings.
    QCOMPARE(manager.startWarnings().size(), 1);
    QVERIFY2(manager.startWarnings().constFirst().startsWith(u"Port 80 & DNS routing not set up"_s),
             qPrintable(manager.startWarnings().constFirst()));

    manager.repairNetworkRouting();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isRepairingNetworkRouting(), 20000);
    QCOMPARE(manager.networkRoutingFailure(), QString());
    QVERIFY(!manager.isNetworkRoutingWarning());
    QCOMPARE(statusOnPort(80), u"200"_s);
    QCOMPARE(manager.startWarnings(), QStringList());
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, 80);
    QTRY_COMPARE(blogReason(stack), QString());
    QCOMPARE(stack.notifier.posted.last().first, u"Calvora Networking Configured"_s);
}

void TstPortRoute::aStartLoadsAGoneRouteAgain_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("the prompt is confirmed") << false;
    QTest::newRow("the prompt is refused") << true;
}

void TstPortRoute::aStartLoadsAGoneRouteAgain()
{
    QFETCH(bool, refused);
    ServiceStack earlier;
    prepare(earlier);
    earlier.start();
    QVERIFY(earlier.startStack());
    QCOMPARE(statusOnPort(80), u"200"_s);
    earlier.quit();

    // The table goes while nothing of the application runs; its files stay.
    QVERIFY(flushRuleset());
    QVERIFY(earlier.helper.isInstalled());
    ServiceStack again(earlier);
    prepare(again);
    if (refused)
        again.refuseAdministratorPrompt();
    ServiceManager &manager = again.start([](ServiceManager &launched) {
        launched.lookAtRouting();
        launched.lookAtLaunch(true);
    });
    QVERIFY(again.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    if (!refused) {
        QCOMPARE(manager.provisioningStatus(), u"Calvora is ready — all services are running."_s);
        QCOMPARE(statusOnPort(80), u"200"_s);
        QVERIFY(!manager.isNetworkRoutingWarning());
        QTRY_COMPARE(blogReason(again), QString());
        return;
    }
    QCOMPARE(manager.provisioningStatus(), u"Calvora is running with warnings."_s);
    QCOMPARE(statusOnPort(80), u"000"_s);
    QCOMPARE(statusOnPort(8080), u"200"_s);
    QVERIFY(manager.isNetworkRoutingWarning());
    QCOMPARE(manager.networkRoutingFailure(), u"Authorization cancelled or failed."_s);
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, 8080);
    QTRY_COMPARE(blogReason(again), ServingRecord::routeMissingReason(80, 8080));
}

void TstPortRoute::aPortChangeMovesTheRedirectOfAnAdoptedStack()
{
    ServiceStack earlier;
    prepare(earlier);
    earlier.start();
    QVERIFY(earlier.startStack());
    earlier.quit();

    // A launch that does not start the stack finds the one the earlier run left, and serves.
    ServiceStack again(earlier);
    prepare(again);
    ServiceManager &manager = again.start([](ServiceManager &launched) {
        launched.lookAtRouting();
        launched.lookAtLaunch(false);
    });
    QCOMPARE(statusOnPort(80), u"200"_s);
    AppConfig moved = again.config();
    moved.nginxPort = 81;
    const ApplyOutcome outcome = applyAndWait(manager, moved);
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(statusOnPort(81), u"200"_s);
    QCOMPARE(statusOnPort(80), u"000"_s);
    QVERIFY(!manager.isNetworkRoutingWarning());
}

int main(int argc, char **argv)
{
    s_privateNetwork = PrivateNetwork::enter();
    QCoreApplication app(argc, argv);
    TstPortRoute test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portroute.moc"
