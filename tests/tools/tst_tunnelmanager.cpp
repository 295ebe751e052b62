// SPDX-License-Identifier: GPL-3.0-or-later
// Public tunnels against a stand-in cloudflared in the application's bin folder.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/site.h"
#include "testenvironment.h"
#include "tools/tunnelmanager.h"
#include "tunnelstub.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TunnelStub::Mode;

namespace {

// Runs TunnelManager against shell scripts installed as cloudflared and compares the state it
// reports for a site with what the launched processes do. A test typically installs a script for
// one Mode, starts a tunnel, lets the event loop run until the expected state arrives, and then
// reads the record file to see what was launched. States are looked up by site id, so a test has
// to keep its Site value from start to stop. cleanup() destroys the manager and requires the
// recorded processes to end, so each test also checks for leftovers.
const QString timedOut
    = u"Tunnel startup timed out after 30 seconds. Check connectivity and retry."_s;

// Global because a Qt message handler is a plain function with no object to store lines in. The
// test that reads it clears it first.
QStringList logged;

// Keeps the info lines of the tunnel category and drops all other messages, since nothing is
// passed on to the previous handler. It should therefore be installed only briefly.
void recordTunnelLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg && qstrcmp(context.category, "app.calvora.TunnelManager") == 0)
        logged << message;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no tunnel
// state carries over from one row of endings() to the next.
class TstTunnelManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void addressArrivesSplitOverTwoWrites();
    void endings_data();
    void endings();
    void stopStaysStopped();
    void aSiteThatTurnsUnservedLosesItsTunnel();
    void lateWatchdogLeavesTheNewTunnelAlone();
    void retryAfterFailureStartsAfresh();
    void twoSitesAtOnce();
    void stopAllEndsEveryTunnel();

private:
    Site site(const QString &name) const;
    QString stubPath() const { return m_app->store().binaryDir() + u"/cloudflared"_s; }
    // The scripts append to this file, so launches of a script that was replaced during the test
    // stay listed.
    QString record() const { return m_app->path(u"launches.txt"_s); }
    TunnelState::Kind kind(const Site &s) const { return m_manager->tunnelState(s.id).kind(); }

    std::unique_ptr<TempAppSupport> m_app;
    // Must outlive m_binaries, which is given its path.
    std::unique_ptr<QTemporaryDir> m_emptyRoot;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<TunnelManager> m_manager;
};

void TstTunnelManager::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_emptyRoot = std::make_unique<QTemporaryDir>();
    m_binaries = std::make_unique<BinaryManager>(m_app->store(), m_emptyRoot->path());
    m_manager = std::make_unique<TunnelManager>(m_app->store(), *m_binaries);
}

void TstTunnelManager::cleanup()
{
    // Read before anything is torn down, because the record file lies in the folder that m_app
    // owns.
    const QStringList launches = TunnelStub::launches(record());
    // Some tests end with a tunnel still active, so destroying the manager has to end its
    // processes. It goes first, as it was built on the binary manager and the store.
    m_manager.reset();
    // Nothing this test started keeps running.
    for (const QString &launch : launches)
        QTRY_VERIFY(!TunnelStub::isRunning(launch));
    m_binaries.reset();
    m_emptyRoot.reset();
    m_app.reset();
}

Site TstTunnelManager::site(const QString &name) const
{
    // A new id on every call: two calls with the same name make two different sites for the
    // manager.
    return Site {QUuid::createUuid(), name, m_app->path(name), PhpVersion(8, 2), 80, false, {}, {}};
}

void TstTunnelManager::addressArrivesSplitOverTwoWrites()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    const Site blog = site(u"blog"_s);
    logged.clear();
    // The handler applies to the whole process, so the previous one is put back once the tunnel is
    // active.
    const QtMessageHandler previous = qInstallMessageHandler(recordTunnelLines);
    m_manager->startTunnel(blog, 8080);
    // The state changes within startTunnel() itself, before any event is handled.
    QCOMPARE(kind(blog), TunnelState::Kind::starting);
    // A second start while starting, and another while active, launch nothing.
    m_manager->startTunnel(blog, 8080);
    QTRY_COMPARE(m_manager->tunnelState(blog.id),
                 TunnelState::active(u"https://abc-123.trycloudflare.com"_s));
    // The different port would show up in the record if this call launched a process after all.
    m_manager->startTunnel(blog, 9999);
    qInstallMessageHandler(previous);

    const QStringList launches = TunnelStub::launches(record());
    QCOMPARE(launches.size(), 1);
    // Port 8080 comes from the first call, and the host header is the site's name with ".test"
    // added.
    QCOMPARE(TunnelStub::argumentsOf(launches.constFirst()),
             u"tunnel --url http://127.0.0.1:8080 --http-host-header blog.test"_s);
    QVERIFY(TunnelStub::isRunning(launches.constFirst()));
    QCOMPARE(logged,
             QStringList {u"[cloudflared "_s + blog.id.toString(QUuid::WithoutBraces).toUpper()
                          + u"] 2025 INF |  https://abc-123.trycloudflare.com |"_s});
}

void TstTunnelManager::endings_data()
{
    // Names either a script mode or, for "missing" and "notExecutable", what is wrong with the
    // file at stubPath().
    QTest::addColumn<QString>("setup");
    QTest::addColumn<TunnelState>("state");
    QTest::newRow("exit status 1")
        << u"exitOne"_s << TunnelState::failed(u"Tunnel exited with code 1."_s);
    // Status 0 counts as an ordinary end, so the state is stopped and carries no message.
    QTest::newRow("exit status 0") << u"exitZero"_s << TunnelState::stopped();
    // The message is fixed text: it says 30 seconds although this row runs with a limit of 400 ms.
    QTest::newRow("no address in time") << u"silent"_s << TunnelState::failed(timedOut);
    // The byte \377 can never occur in UTF-8, so the line with bad-1 is dropped whole and the
    // address on the next line is used.
    QTest::newRow("invalid line dropped")
        << u"invalidLine"_s << TunnelState::active(u"https://good-1.trycloudflare.com"_s);
    QTest::newRow("second address ignored")
        << u"twoAddresses"_s << TunnelState::active(u"https://first-1.trycloudflare.com"_s);
    QTest::newRow("not installed")
        << u"missing"_s
        << TunnelState::failed(u"cloudflared utility not found. Please install it first."_s);
    QTest::newRow("cannot launch")
        << u"notExecutable"_s << TunnelState::failed(u"cloudflared could not be launched."_s);
}

void TstTunnelManager::endings()
{
    QFETCH(QString, setup);
    QFETCH(TunnelState, state);
    const QHash<QString, Mode> modes {{u"exitOne"_s, Mode::exitOne},
                                      {u"exitZero"_s, Mode::exitZero},
                                      {u"silent"_s, Mode::silent},
                                      {u"invalidLine"_s, Mode::invalidLine},
                                      {u"twoAddresses"_s, Mode::twoAddresses}};
    // "missing" matches neither branch and leaves the path empty. "notExecutable" writes a script
    // without giving it execute permission, so the file is found but cannot be started.
    if (modes.contains(setup))
        QVERIFY(TunnelStub::install(stubPath(), modes.value(setup), record()));
    else if (setup == u"notExecutable")
        QVERIFY(TestFiles::write(stubPath(), "#!/bin/sh\n"));
    // Only the silent stand-in is meant to meet the watchdog; the others have all the time a
    // busy machine takes to run them, or the watchdog would end them first.
    m_manager->setStartupTimeoutMs(setup == u"silent"_s
                                       ? 400
                                       : TunnelManager::defaultStartupTimeoutMs * 10);
    const Site blog = site(u"blog"_s);
    QSignalSpy changes(m_manager.get(), &TunnelManager::tunnelStatesChanged);
    m_manager->startTunnel(blog, 8080);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->tunnelState(blog.id), state, 60000);
    if (setup == u"silent") {
        // The watchdog ended the process.
        const QStringList launches = TunnelStub::launches(record());
        // The script would sleep for 600 seconds, so its end within the wait is the manager's
        // doing.
        QTRY_VERIFY(!TunnelStub::isRunning(launches.constFirst()));
    }
    // Settled: no later change, whatever the process does now.
    changes.clear();
    // wait() returns true at the first signal, so this passes only after 600 quiet milliseconds.
    QVERIFY(!changes.wait(600));
}

void TstTunnelManager::stopStaysStopped()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    const Site blog = site(u"blog"_s);
    m_manager->startTunnel(blog, 8080);
    QTRY_VERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));
    m_manager->stopTunnel(blog.id);
    // The state is stopped at once, while the process may still be on its way out.
    QCOMPARE(kind(blog), TunnelState::Kind::stopped);
    const QString launch = TunnelStub::launches(record()).constFirst();
    // It ends by the terminate signal (status 15), which reports nothing.
    QTRY_VERIFY(!TunnelStub::isRunning(launch));
    QSignalSpy changes(m_manager.get(), &TunnelManager::tunnelStatesChanged);
    // Handles events for a while, so that a late report of the process's exit would have its
    // chance to turn stopped into failed.
    QVERIFY(!changes.wait(300));
    QCOMPARE(kind(blog), TunnelState::Kind::stopped);
}

void TstTunnelManager::aSiteThatTurnsUnservedLosesItsTunnel()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    Site blog = site(u"blog"_s);
    m_manager->startTunnel(blog, 8080);
    QTRY_VERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));
    // Still served: nothing happens.
    m_manager->stopTunnelOfUnservedSite(blog);
    QVERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));

    // A reason that is not empty marks the site as unserved. The id is unchanged, so the manager
    // still finds the tunnel.
    blog.unservedReason = u"not served: nginx is not running"_s;
    m_manager->stopTunnelOfUnservedSite(blog);
    QCOMPARE(kind(blog), TunnelState::Kind::stopped);
    QVERIFY(m_manager->tunnelState(blog.id).publicUrl().isEmpty());
    const QString launch = TunnelStub::launches(record()).constFirst();
    QTRY_VERIFY(!TunnelStub::isRunning(launch));
}

void TstTunnelManager::lateWatchdogLeavesTheNewTunnelAlone()
{
    constexpr int firstWatchdogMs = 700;
    QElapsedTimer sinceFirstStart;
    // Started before the tunnel, so the elapsed time is never less than the age of the first
    // watchdog.
    sinceFirstStart.start();
    m_manager->setStartupTimeoutMs(firstWatchdogMs);
    QVERIFY(TunnelStub::install(stubPath(), Mode::silent, record()));
    const Site blog = site(u"blog"_s);
    m_manager->startTunnel(blog, 8080);
    // Waits until the first script has written its line. Stopped earlier, it might leave no
    // record, and the second launch would not be at index 1.
    QTRY_COMPARE_WITH_TIMEOUT(TunnelStub::launches(record()).size(), 1, 60000);
    m_manager->stopTunnel(blog.id);
    // The second start has all the time it needs: a busy machine may take longer than the first
    // watchdog to run the stand-in, whose own watchdog is not what is tested here.
    m_manager->setStartupTimeoutMs(TunnelManager::defaultStartupTimeoutMs * 10);
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    // The same site id as before: a watchdog that looked only at the site would take this tunnel
    // for its own.
    m_manager->startTunnel(blog, 8080);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active), 60000);
    // Until past the first start's watchdog (timers fire in the order they are due): the new
    // tunnel is untouched.
    QSignalSpy changes(m_manager.get(), &TunnelManager::tunnelStatesChanged);
    // With 500 ms gone this waits 200 + 300 ms, which ends 300 ms past the 700 ms mark. With 900
    // ms gone qMax gives 0 and 300 ms remain, since the watchdog is already due.
    QVERIFY(!changes.wait(int(qMax<qint64>(0, firstWatchdogMs - sinceFirstStart.elapsed())) + 300));
    QVERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));
    const QStringList launches = TunnelStub::launches(record());
    QCOMPARE(launches.size(), 2);
    QVERIFY(TunnelStub::isRunning(launches.at(1)));
}

void TstTunnelManager::retryAfterFailureStartsAfresh()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::exitOne, record()));
    const Site blog = site(u"blog"_s);
    m_manager->startTunnel(blog, 8080);
    QTRY_VERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::failed));
    QVERIFY(TunnelStub::install(stubPath(), Mode::twoAddresses, record()));
    m_manager->startTunnel(blog, 8081);
    // The new start replaces the failed state at once, with no stop needed in between.
    QCOMPARE(kind(blog), TunnelState::Kind::starting);
    QTRY_VERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));
    // The failed launch and the retry each left a line.
    QCOMPARE(TunnelStub::launches(record()).size(), 2);
}

void TstTunnelManager::twoSitesAtOnce()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    const Site blog = site(u"blog"_s);
    const Site shop = site(u"shop"_s);
    m_manager->startTunnel(blog, 8080);
    // Both tunnels use the same port, so the processes differ only in their host header.
    m_manager->startTunnel(shop, 8080);
    QTRY_VERIFY(m_manager->tunnelState(blog.id).is(TunnelState::Kind::active));
    QTRY_VERIFY(m_manager->tunnelState(shop.id).is(TunnelState::Kind::active));
    const QStringList launches = TunnelStub::launches(record());
    QCOMPARE(launches.size(), 2);
    m_manager->stopTunnel(blog.id);
    QString blogLaunch;
    QString shopLaunch;
    // The two scripts run side by side and may record themselves in either order, so each line is
    // matched by its last argument, not by position.
    for (const QString &launch : launches)
        (launch.endsWith(u"blog.test"_s) ? blogLaunch : shopLaunch) = launch;
    QTRY_VERIFY(!TunnelStub::isRunning(blogLaunch));
    QVERIFY(TunnelStub::isRunning(shopLaunch));
    QVERIFY(m_manager->tunnelState(shop.id).is(TunnelState::Kind::active));
}

void TstTunnelManager::stopAllEndsEveryTunnel()
{
    QSignalSpy changes(m_manager.get(), &TunnelManager::tunnelStatesChanged);
    m_manager->stopAllTunnels();
    // With nothing running there is no change to announce.
    QCOMPARE(changes.size(), 0);

    const Site failed = site(u"failed"_s);
    m_manager->startTunnel(failed, 8080);
    // No script is installed yet, so the start fails within the call and needs no waiting.
    QVERIFY(m_manager->tunnelState(failed.id).is(TunnelState::Kind::failed));
    // Silent scripts never print an address, so both tunnels are still starting when they are
    // stopped; stopAllTunnels() must not look for active ones alone.
    QVERIFY(TunnelStub::install(stubPath(), Mode::silent, record()));
    const Site blog = site(u"blog"_s);
    const Site shop = site(u"shop"_s);
    m_manager->startTunnel(blog, 8080);
    m_manager->startTunnel(shop, 8080);
    // Both processes must be on record before the stop, or the loop at the end could miss one.
    QTRY_COMPARE(TunnelStub::launches(record()).size(), 2);
    m_manager->stopAllTunnels();
    QCOMPARE(kind(blog), TunnelState::Kind::stopped);
    QCOMPARE(kind(shop), TunnelState::Kind::stopped);
    // There is no process to end here, and the failure stays visible instead of turning into
    // stopped.
    QVERIFY(m_manager->tunnelState(failed.id).is(TunnelState::Kind::failed));
    for (const QString &launch : TunnelStub::launches(record()))
        QTRY_VERIFY(!TunnelStub::isRunning(launch));
}

QTEST_GUILESS_MAIN(TstTunnelManager)
#include "tst_tunnelmanager.moc"
