// SPDX-License-Identifier: GPL-3.0-or-later
//
// Start-up wall time: from startAll() to a running stack (everything installed, one site, the
// root-level setup already in place, the real port check), against starting dnsmasq, PHP-FPM 8.2
// and nginx by hand with the very configuration files the start-up wrote. Target: within 1.3x
// the manual start plus 300 ms. Also two restarts after a stop: a plain one, and one with
// connections of served requests left in TIME_WAIT on the web ports, which nginx binds at once,
// so it should take no longer than the plain one. The first start finds the PHP-FPM pool that
// the site scan of the set-up started; a restart starts it again (with its configuration test),
// since the stop ended it.

#include "servicestack.h"
#include "timewait.h"
#include "webstack/portconflictdetector.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 5;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Round
{
    double managed = -1;
    double manual = -1;
    double restart = -1;
    double restartInTimeWait = -1;
};

bool waitForFile(const QString &path, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&path] { return QFile::exists(path); }, timeoutMs);
}

Round runRound()
{
    Round round;
    ServiceStack stack;
    TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';");
    stack.realPortCheck = true;
    ServiceManager &manager = stack.start();
    // The prompt is a one-time set-up, not part of a start.
    if (!QCoro::waitFor([&stack]() -> QCoro::Task<bool> {
            try {
                auto task = stack.helper.install();
                co_await std::move(task);
                co_return true;
            } catch (...) {
                co_return false;
            }
        }()))
        return round;

    const Clock::time_point managedStart = Clock::now();
    if (!stack.startStack() || manager.globalState() != ServiceState::running)
        return round;
    round.managed = millisecondsSince(managedStart);

    // The files of that start, started by hand after a full stop.
    const QString dnsmasqPid = stack.dnsmasq.pidFilePath();
    const QString pool = stack.fpm.poolConfigPath(PhpVersion(8, 2), false);
    const QString socket = stack.fpm.socketPath(PhpVersion(8, 2), false);
    const QString nginxPid = stack.nginx.pidFilePath();
    const QStringList nginxArguments = stack.nginx.commandArguments({});
    const QStringList dnsmasqArguments = stack.dnsmasq.launchArguments();
    manager.stopAll();
    if (!QTest::qWaitFor([&] { return !QFile::exists(nginxPid) && !QFile::exists(socket); }, 20000))
        return round;

    QProcess dnsmasq;
    QProcess fpm;
    const Clock::time_point manualStart = Clock::now();
    dnsmasq.start(u"/usr/sbin/dnsmasq"_s, dnsmasqArguments);
    fpm.start(u"/usr/sbin/php-fpm8.2"_s,
              {u"--fpm-config"_s, pool, u"--nodaemonize"_s, u"--allow-to-run-as-root"_s});
    QProcess nginx;
    nginx.start(u"/usr/sbin/nginx"_s, nginxArguments);
    nginx.waitForFinished(20000);
    const bool ready = waitForFile(dnsmasqPid) && waitForFile(socket) && waitForFile(nginxPid);
    if (ready && nginx.exitCode() == 0)
        round.manual = millisecondsSince(manualStart);

    dnsmasq.terminate();
    fpm.terminate();
    if (const std::optional<qint32> pid = stack.nginx.readPid())
        ::kill(*pid, SIGTERM);
    dnsmasq.waitForFinished(5000);
    fpm.waitForFinished(5000);
    (void)QTest::qWaitFor([&] { return !QFile::exists(nginxPid); }, 10000);

    const auto restart = [&stack, &manager]() -> double {
        const Clock::time_point start = Clock::now();
        if (!stack.startStack() || manager.globalState() != ServiceState::running)
            return -1;
        return millisecondsSince(start);
    };
    round.restart = restart();
    manager.stopAll();
    const AppConfig config = stack.config();
    const QList<qint64> webPorts
        = {NginxManager::httpListenPort(config), NginxManager::httpsListenPort(config)};
    // The stopped nginx lets go of its ports a moment after its pid file is gone.
    if (round.restart < 0
        || !QTest::qWaitFor(
            [&webPorts] {
                return std::none_of(webPorts.cbegin(), webPorts.cend(), [](qint64 port) {
                    return PortConflictDetector::isAddressInUse(int(port));
                });
            },
            20000))
        return round;
    for (const qint64 port : webPorts) {
        if (!leaveTimeWait(quint16(port)))
            return round;
    }
    round.restartInTimeWait = restart();
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("XCTestConfigurationFilePath", "bench");
    QCoreApplication app(argc, argv);
    QList<double> managed;
    QList<double> manual;
    QList<double> restart;
    QList<double> restartInTimeWait;
    for (int i = 0; i < rounds; ++i) {
        const Round round = runRound();
        if (round.managed < 0 || round.manual < 0 || round.restart < 0
            || round.restartInTimeWait < 0) {
            std::fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
        managed.append(round.managed);
        manual.append(round.manual);
        restart.append(round.restart);
        restartInTimeWait.append(round.restartInTimeWait);
        std::printf("round %d: startAll %.0f ms, by hand %.0f ms, restart %.0f ms, restart with "
                    "TIME_WAIT %.0f ms\n",
                    i + 1, round.managed, round.manual, round.restart, round.restartInTimeWait);
    }
    const double m = median(managed);
    const double h = median(manual);
    const double r = median(restart);
    const double t = median(restartInTimeWait);
    const double limit = 1.3 * h + 300.0;
    std::printf("start-up, median of %d: startAll %.0f ms, by hand %.0f ms, ratio %.2f; "
                "target %.0f ms (1.3x + 300 ms): %s\n",
                rounds, m, h, m / h, limit, m <= limit ? "met" : "NOT met");
    std::printf("restart, median of %d: %.0f ms, ratio %.2f to by hand; with the web ports in "
                "TIME_WAIT %.0f ms, ratio %.2f to the plain restart\n",
                rounds, r, r / h, t, t / r);
    return 0;
}
