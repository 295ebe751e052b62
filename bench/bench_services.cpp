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
//
// Serving time: from the "Starting Calvora..." line of a start with none of the three daemons
// running (the plain restart) to the moment dnsmasq answers a query for the site's name and nginx
// answers a GET for the site with PHP's page, against the same two answers after starting the
// three daemons by hand with the same files, in the same round. Target: within 1.2x. The
// moments of the start's log lines are printed too, to show where the time goes.

#include "servicestack.h"
#include "timewait.h"
#include "webstack/readyprobe.h"
#include "webstack/portconflictdetector.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int defaultRounds = 5;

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
    // Serving time by hand and of the plain restart, with its log lines' moments.
    double manualServing = -1;
    double manualDns = -1;
    double manualHttp = -1;
    double restartServing = -1;
    double restartDns = -1;
    double restartHttp = -1;
    QList<std::pair<QString, double>> restartLines;
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool waitForFile(const QString &path, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&path] { return QFile::exists(path); }, timeoutMs);
}

// A start as the application's event loop runs it, which wakes for each event. QTest's waits
// sleep 10 ms between their passes over the events, a delay that each await of the start (a
// worker's result, a poll's timer, a child's signal) would pay on top of its own time.
bool startInEventLoop(ServiceManager &manager)
{
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &ServiceManager::isProvisioningChanged, &loop, [&] {
        if (!manager.isProvisioning())
            loop.quit();
    });
    manager.startAll();
    if (manager.isProvisioning())
        loop.exec();
    return !manager.isProvisioning() && manager.globalState() == ServiceState::running;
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
    if (!startInEventLoop(manager))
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

    const AppConfig setup = stack.config();
    const ReadyProbe::Target target {(u"blog."_s + setup.tld.text()).toUtf8(),
                                     stack.dnsmasq.port(),
                                     quint16(NginxManager::httpListenPort(setup))};
    std::optional<ReadyProbe> manualProbe;
    manualProbe.emplace(target);
    QProcess dnsmasq;
    QProcess fpm;
    // The pool's own ini folders, as its start gives them.
    QProcessEnvironment fpmEnvironment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> poolEnvironment
        = stack.fpm.debugEnvironment(PhpVersion(8, 2), false, u"spx"_s);
    for (auto it = poolEnvironment.cbegin(); it != poolEnvironment.cend(); ++it)
        fpmEnvironment.insert(it.key(), it.value());
    fpm.setProcessEnvironment(fpmEnvironment);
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
    if (QTest::qWaitFor([&] { return manualProbe->bothAnswered().has_value(); }, 20000)) {
        round.manualServing = millisecondsBetween(manualStart, *manualProbe->bothAnswered());
        round.manualDns = millisecondsBetween(manualStart, *manualProbe->dnsAnswered());
        round.manualHttp = millisecondsBetween(manualStart, *manualProbe->httpAnswered());
    }
    manualProbe.reset();

    dnsmasq.terminate();
    fpm.terminate();
    if (const std::optional<qint32> pid = stack.nginx.readPid())
        ::kill(*pid, SIGTERM);
    dnsmasq.waitForFinished(5000);
    fpm.waitForFinished(5000);
    (void)QTest::qWaitFor([&] { return !QFile::exists(nginxPid); }, 10000);

    const auto restart = [&manager]() -> double {
        const Clock::time_point start = Clock::now();
        if (!startInEventLoop(manager))
            return -1;
        return millisecondsSince(start);
    };
    {
        // Every new system log line with its moment; the first is "Starting Calvora...".
        QList<std::pair<QString, Clock::time_point>> lines;
        qsizetype seen = stack.systemLog().size();
        const QMetaObject::Connection logged
            = QObject::connect(&manager, &ServiceManager::serviceLogsChanged, &manager, [&] {
                  const QStringList log = stack.systemLog();
                  for (; seen < log.size(); ++seen)
                      lines.append({log.at(seen), Clock::now()});
              });
        ReadyProbe probe(target);
        round.restart = restart();
        const bool served
            = QTest::qWaitFor([&probe] { return probe.bothAnswered().has_value(); }, 20000);
        QObject::disconnect(logged);
        const auto first = std::find_if(lines.cbegin(), lines.cend(), [](const auto &line) {
            return line.first == u"Starting Calvora..."_s;
        });
        if (round.restart >= 0 && served && first != lines.cend()) {
            round.restartServing = millisecondsBetween(first->second, *probe.bothAnswered());
            round.restartDns = millisecondsBetween(first->second, *probe.dnsAnswered());
            round.restartHttp = millisecondsBetween(first->second, *probe.httpAnswered());
            for (auto it = first; it != lines.cend(); ++it)
                round.restartLines.append(
                    {it->first, millisecondsBetween(first->second, it->second)});
        }
    }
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
    // An optional first argument: the number of rounds.
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : defaultRounds;
    QList<double> managed;
    QList<double> manual;
    QList<double> restart;
    QList<double> restartInTimeWait;
    QList<double> manualServing;
    QList<double> restartServing;
    QList<double> restartDns;
    QList<double> restartHttp;
    // Each round's two starts run back to back, so their ratio is the least touched by a load
    // that changes over the run.
    QList<double> servingRatios;
    // The moments of each log line of the restarts, in the order of the first round.
    QList<std::pair<QString, QList<double>>> lineMoments;
    for (int i = 0; i < rounds; ++i) {
        const Round round = runRound();
        if (round.managed < 0 || round.manual < 0 || round.restart < 0
            || round.restartInTimeWait < 0 || round.manualServing < 0
            || round.restartServing < 0) {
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
        manualServing.append(round.manualServing);
        restartServing.append(round.restartServing);
        restartDns.append(round.restartDns);
        restartHttp.append(round.restartHttp);
        servingRatios.append(round.restartServing / round.manualServing);
        std::printf("round %d: serving after \"Starting Calvora...\" %.0f ms (DNS %.0f ms, HTTP "
                    "%.0f ms), by hand %.0f ms (DNS %.0f ms, HTTP %.0f ms), ratio %.2f\n",
                    i + 1, round.restartServing, round.restartDns, round.restartHttp,
                    round.manualServing, round.manualDns, round.manualHttp,
                    round.restartServing / round.manualServing);
        for (const auto &[text, moment] : round.restartLines) {
            // Lines that name a port name a new one in every round.
            const QString line = QString(text).replace(QRegularExpression(u":[0-9]+"_s), u":port"_s);
            auto it = std::find_if(lineMoments.begin(), lineMoments.end(),
                                   [&line](const auto &entry) { return entry.first == line; });
            if (it == lineMoments.end())
                it = lineMoments.insert(lineMoments.end(), {line, {}});
            it->second.append(moment);
        }
        std::fflush(stdout);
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
    std::printf("log lines of the restart, median ms after \"Starting Calvora...\":\n");
    for (const auto &[line, moments] : std::as_const(lineMoments))
        std::printf("  %6.0f  %s\n", median(moments), qUtf8Printable(line));
    const double served = median(restartServing);
    const double servedByHand = median(manualServing);
    std::printf("serving (DNS and HTTP answer), median of %d: after \"Starting Calvora...\" %.0f "
                "ms (DNS %.0f ms, HTTP %.0f ms), by hand %.0f ms, ratio %.2f (median of the "
                "rounds' ratios %.2f); target 1.2x: %s\n",
                rounds, served, median(restartDns), median(restartHttp), servedByHand,
                served / servedByHand, median(servingRatios),
                served <= 1.2 * servedByHand ? "met" : "NOT met");
    return 0;
}
