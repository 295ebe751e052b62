// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the debugger switches cost:
//  - the request rate of a site served by its version's regular pool while another site of the
//    same PHP 8.2 has Xdebug on, next to Xdebug off everywhere (wrk on loopback; the rounds
//    alternate which of the two goes first, so that a drifting machine favours neither), and
//    the CPU time nginx and the regular pool spend per request, which a loaded machine moves
//    less than the rate;
//  - switching a site's debugger on until its page comes from the debugger pool, next to doing
//    the same by hand: the managed ini file and the site's block put in place, php-fpm started
//    with the same pool file and `nginx -s reload`; with the longest main-thread stall of the
//    managed switch;
//  - one reconciliation pass of the health check over 1,000 sites, 50 of them with Xdebug on and
//    their debugger pool up.
// The first two run the distribution's nginx, php-fpm8.2 and Xdebug on free loopback ports, in
// temporary folders, and stop everything before exit. A missing program prints a skip line.
// Exit status: 0 when everything that could run ran, 1 when a run failed.

#include "debuggingstack.h"
#include "stallmeter.h"
#include "webstack/benchrun.h"
#include "webstack/loadrun.h"

#include "core/filelogger.h"
#include "core/processrunner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using namespace DebuggingStack;

constexpr int warmUpSeconds = 2;

using BenchRun::checkInterrupted;
using BenchRun::fail;
using BenchRun::Missing;
using BenchRun::print;

QString ms(double value, int decimals = 0)
{
    return QString::number(value, 'f', decimals);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(const std::vector<double> &values, int decimals = 0)
{
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    return u"median %1 (%2 to %3)"_s.arg(ms(median(values), decimals), ms(*low, decimals),
                                         ms(*high, decimals));
}

// Request rate -----------------------------------------------------------------------------------

// CPU seconds a process and its descendants have used, those that ended included once their
// parent has waited for them (the kernel then adds them to the parent's children's times).
double cpuSecondsOfTree(qint32 pid)
{
    const QByteArray stat = TestFiles::read(u"/proc/%1/stat"_s.arg(pid));
    // The fields after the name, which may itself hold spaces and parentheses: state is the
    // first, then utime, stime, cutime and cstime are the 12th to 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return 0; // ended meanwhile: its parent has it now
    double ticks = 0;
    for (int i = 11; i <= 14; ++i)
        ticks += fields.at(i).toDouble();
    double seconds = ticks / double(::sysconf(_SC_CLK_TCK));
    const QString children = u"/proc/%1/task/%1/children"_s.arg(pid);
    for (const QByteArray &child : TestFiles::read(children).split(' ')) {
        if (!child.trimmed().isEmpty())
            seconds += cpuSecondsOfTree(child.trimmed().toInt());
    }
    return seconds;
}

// What serves the measured site: nginx and the version's regular pool.
double servingCpuSeconds(Stack &stack)
{
    const std::optional<qint32> nginx = stack.f.nginx.readPid();
    const std::optional<qint32> pool
        = PhpFpmManager::readPid(stack.f.fpm.pidFilePath(phpVersion, false));
    if (!nginx || !pool)
        fail(u"nginx or the regular PHP 8.2 pool has no pid file"_s);
    return cpuSecondsOfTree(*nginx) + cpuSecondsOfTree(*pool);
}

struct RateRun
{
    double requestsPerSecond = 0;
    double cpuMicrosPerRequest = 0;
};

void requestRate(Stack &stack, const LoadRun::Options &load, int rounds)
{
    const QString host = Stack::host(measuredSite);
    print(u"Request rate of %1 (regular PHP 8.2 pool) while %2 has Xdebug on, against Xdebug off "
          u"everywhere: wrk -t%3 -c%4 -d%5s after a %6 s warm-up, %7 rounds; with the CPU time "
          u"nginx and the regular pool spent per request"_s.arg(host, Stack::host(debuggedSite))
              .arg(load.threads)
              .arg(load.connections)
              .arg(load.seconds)
              .arg(warmUpSeconds)
              .arg(rounds));
    std::vector<RateRun> off;
    std::vector<RateRun> on;
    for (int round = 1; round <= rounds; ++round) {
        const bool onFirst = round % 2 == 0;
        for (const bool xdebugOn : {onFirst, !onFirst}) {
            stack.setXdebug(xdebugOn);
            awaitResult(LoadRun::run(load, stack.port(), host, warmUpSeconds));
            checkInterrupted();
            const double cpuBefore = servingCpuSeconds(stack);
            const LoadRun::Figures figures = awaitResult(LoadRun::run(load, stack.port(), host));
            const double cpu = servingCpuSeconds(stack) - cpuBefore;
            checkInterrupted();
            if (figures.failedResponses > 0)
                fail(u"%1 responses were not 2xx/3xx"_s.arg(figures.failedResponses));
            const RateRun run {figures.requestsPerSecond,
                               figures.requests > 0 ? cpu * 1e6 / double(figures.requests) : 0};
            (xdebugOn ? on : off).push_back(run);
            QString line
                = u"  round %1, Xdebug %2  %3 req/s  %4 us CPU per request  (latency avg "
                  u"%5, p99 %6)"_s.arg(QString::number(round), xdebugOn ? u"on "_s : u"off"_s,
                                       ms(run.requestsPerSecond, 1).rightJustified(9),
                                       ms(run.cpuMicrosPerRequest, 1).rightJustified(6),
                                       figures.latencyAverage, figures.latencyP99);
            if (!figures.socketErrors.isEmpty())
                line += u"  socket errors: "_s + figures.socketErrors;
            print(line);
        }
    }
    // The two runs of a round follow each other: their ratio is the least touched by what else
    // the machine does, which changes from minute to minute.
    const auto column = [](const std::vector<RateRun> &runs, double RateRun::*figure) {
        std::vector<double> values;
        for (const RateRun &run : runs)
            values.push_back(run.*figure);
        return values;
    };
    const auto ratios = [&](double RateRun::*figure) {
        std::vector<double> values;
        for (std::size_t i = 0; i < on.size(); ++i)
            values.push_back(on[i].*figure / off[i].*figure);
        return values;
    };
    const std::vector<double> rateRatios = ratios(&RateRun::requestsPerSecond);
    const double ratio = median(rateRatios);
    print(u"  Xdebug off everywhere  %1 req/s; %2 us CPU per request"_s.arg(
        spread(column(off, &RateRun::requestsPerSecond), 1),
        spread(column(off, &RateRun::cpuMicrosPerRequest), 1)));
    print(u"  Xdebug on for %1  %2 req/s; %3 us CPU per request"_s.arg(
        Stack::host(debuggedSite), spread(column(on, &RateRun::requestsPerSecond), 1),
        spread(column(on, &RateRun::cpuMicrosPerRequest), 1)));
    print(u"  rate on/off within a round: %1 (target, its median at least 0.95: %2)"_s.arg(
        spread(rateRatios, 3), ratio >= 0.95 ? u"met"_s : u"NOT met"_s));
    print(u"  CPU per request on/off within a round: %1"_s.arg(
        spread(ratios(&RateRun::cpuMicrosPerRequest), 3)));
}

// Switching on -----------------------------------------------------------------------------------

struct SwitchTimes
{
    double returned = 0; // the switch (or the last command) returned
    double serving = 0; // the site's page first came from the debugger pool
};

// The files the manager writes for a switched-on site, kept from its first switch so that the
// hand-made run puts the very same ones in place.
struct DebugFiles
{
    QByteArray ini;
    QByteArray debugBlock;
    QByteArray regularBlock;
};

SwitchTimes managedSwitchOn(Stack &stack, double &stallMs)
{
    stack.requireXdebug(false);
    const Site blog = stack.site(debuggedSite);
    QElapsedTimer timer;
    timer.start();
    StallMeter meter;
    QCoro::waitFor(stack.f.xdebug.setEnabled(true, blog));
    SwitchTimes times;
    times.returned = millisecondsOf(timer);
    stallMs = meter.stop();
    stack.requireXdebug(true);
    if (!stack.f.xdebug.isActive(blog))
        fail(u"the switch returned without the site being active"_s);
    times.serving = waitForPage(stack.port(), Stack::host(debuggedSite), xdebugBody, timer);
    return times;
}

// nginx -s reload with the arguments the application runs nginx with.
void reloadNginx(Stack &stack)
{
    const ConfigStore &store = stack.f.app.store();
    const QStringList arguments {u"-p"_s, store.appSupportDir() + u'/',
                                 u"-e"_s, store.logDir() + u"/nginx-error.log"_s,
                                 u"-s"_s, u"reload"_s,
                                 u"-c"_s, stack.f.nginx.mainConfigPath()};
    const ProcessResult result
        = ProcessRunner::run(stack.f.binary.nginxPath(), arguments, {}, {}, 30);
    if (result.exitCode != 0)
        fail(u"nginx -s reload failed: "_s + QString(result.stdErr + result.stdOut).trimmed());
}

SwitchTimes handSwitchOn(Stack &stack, const DebugFiles &files, std::unique_ptr<QProcess> &pool)
{
    stack.requireXdebug(false);
    PhpFpmManager &fpm = stack.f.fpm;
    const QString poolFile = fpm.poolConfigPath(phpVersion, true);
    if (!QFileInfo::exists(poolFile))
        fail(poolFile + u" is missing after the managed switch"_s);
    const QString socket = fpm.socketPath(phpVersion, true);
    const QString pidFile = fpm.pidFilePath(phpVersion, true);
    // What one would export in the shell before starting the pool.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> scan = fpm.xdebugEnvironment(phpVersion);
    for (auto it = scan.cbegin(); it != scan.cend(); ++it)
        environment.insert(it.key(), it.value());
    QStringList arguments {u"--fpm-config"_s, poolFile, u"--nodaemonize"_s};
    if (::geteuid() == 0)
        arguments << u"--allow-to-run-as-root"_s;

    QElapsedTimer timer;
    timer.start();
    writeFile(stack.f.xdebug.iniPath(phpVersion), files.ini);
    writeFile(stack.f.blockPath(debuggedSite), files.debugBlock);
    pool = std::make_unique<QProcess>();
    pool->setProgram(stack.f.binary.phpFpmPath(phpVersion));
    pool->setArguments(arguments);
    pool->setProcessEnvironment(environment);
    pool->setStandardInputFile(QProcess::nullDevice());
    pool->setStandardOutputFile(QProcess::nullDevice());
    pool->start();
    if (!pool->waitForStarted(10000))
        fail(u"php-fpm did not start: "_s + pool->errorString());
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(pidFile) || !QFileInfo::exists(socket)) {
        if (pool->state() == QProcess::NotRunning || deadline.hasExpired())
            fail(u"the hand-started debugger pool did not come up"_s);
        QThread::msleep(1);
    }
    reloadNginx(stack);
    SwitchTimes times;
    times.returned = millisecondsOf(timer);
    times.serving = waitForPage(stack.port(), Stack::host(debuggedSite), xdebugBody, timer);
    return times;
}

void handSwitchOff(Stack &stack, const DebugFiles &files, std::unique_ptr<QProcess> &pool)
{
    writeFile(stack.f.blockPath(debuggedSite), files.regularBlock);
    reloadNginx(stack);
    if (pool) {
        pool->terminate();
        if (!pool->waitForFinished(10000)) {
            pool->kill();
            pool->waitForFinished(2000);
        }
        pool.reset();
    }
    QFile::remove(stack.f.xdebug.iniPath(phpVersion));
    QElapsedTimer since;
    since.start();
    waitForPage(stack.port(), Stack::host(debuggedSite), plainBody, since);
    stack.waitForOldWorkers();
}

void switchOn(Stack &stack, int rounds)
{
    print(u"Switch-on of %1 until its page comes from the PHP 8.2 debugger pool, against the "
          u"same by hand, %2 rounds (ms)"_s.arg(Stack::host(debuggedSite))
              .arg(rounds));
    stack.setXdebug(false);
    DebugFiles files;
    files.regularBlock = TestFiles::read(stack.f.blockPath(debuggedSite));
    std::vector<double> managedReturned;
    std::vector<double> managedServing;
    std::vector<double> stalls;
    std::vector<double> handReturned;
    std::vector<double> handServing;
    std::unique_ptr<QProcess> pool;
    try {
        for (int round = 1; round <= rounds; ++round) {
            // The managed switch goes first in the first round: it writes the files the hand-made
            // run copies.
            const bool handFirst = round % 2 == 0;
            for (const bool byHand : {handFirst, !handFirst}) {
                checkInterrupted();
                if (byHand) {
                    const SwitchTimes times = handSwitchOn(stack, files, pool);
                    handReturned.push_back(times.returned);
                    handServing.push_back(times.serving);
                    print(u"  round %1, by hand   reloaded after %2, serving after %3"_s.arg(
                        QString::number(round), ms(times.returned, 1), ms(times.serving, 1)));
                    handSwitchOff(stack, files, pool);
                    continue;
                }
                double stall = 0;
                const SwitchTimes times = managedSwitchOn(stack, stall);
                managedReturned.push_back(times.returned);
                managedServing.push_back(times.serving);
                stalls.push_back(stall);
                print(u"  round %1, managed   returned after %2, serving after %3, longest "
                      u"main-thread stall %4"_s.arg(QString::number(round), ms(times.returned, 1),
                                                    ms(times.serving, 1), ms(stall, 1)));
                if (files.ini.isEmpty()) {
                    files.ini = TestFiles::read(stack.f.xdebug.iniPath(phpVersion));
                    files.debugBlock = TestFiles::read(stack.f.blockPath(debuggedSite));
                }
                stack.setXdebug(false);
            }
        }
    } catch (...) {
        if (pool)
            handSwitchOff(stack, files, pool);
        throw;
    }
    print(u"  managed: switch returned  %1; serving  %2; stall  %3"_s.arg(
        spread(managedReturned, 1), spread(managedServing, 1), spread(stalls, 1)));
    print(u"  by hand: reload returned  %1; serving  %2"_s.arg(spread(handReturned, 1),
                                                               spread(handServing, 1)));
    print(u"  ratio managed/by hand of the medians until serving: %1"_s.arg(
        ms(median(managedServing) / median(handServing), 2)));
}

// Reconciliation pass ----------------------------------------------------------------------------

void reconciliationPass(int passes)
{
    if (!QFileInfo(u"/usr/sbin/php-fpm8.2"_s).isExecutable())
        throw Missing("/usr/sbin/php-fpm8.2 is not installed");
    QTemporaryDir dir;
    ConfigStore store(dir.path());
    BinaryManager binary(store);
    UserDefaults defaults(dir.filePath(u"defaults.ini"_s));
    PhpFpmManager fpm(store, binary);
    store.ensureDirectories();

    QList<Site> sites;
    QStringList enabled;
    for (int i = 0; i < 1000; ++i) {
        Site site;
        site.name = u"site%1"_s.arg(i);
        site.path = dir.filePath(site.name);
        site.phpVersion = phpVersion;
        sites << site;
        if (i % 20 == 0)
            enabled << site.name;
    }
    defaults.setValue(XdebugManager::enabledSitesStorageKey, enabled);
    XdebugManager xdebug(defaults, fpm);
    xdebug.setSiteListProvider([&sites] { return sites; });
    QFile ini(xdebug.iniPath(phpVersion));
    if (!ini.open(QIODevice::WriteOnly))
        fail(ini.fileName() + u": "_s + ini.errorString());
    ini.write(XdebugManager::xdebugIniContents(std::nullopt, xdebug.logPath(phpVersion)).toUtf8());
    ini.close();
    QCoro::waitFor(fpm.ensureDebugRunning(phpVersion));
    if (fpm.isDebugStopped(phpVersion))
        fail(u"the PHP 8.2 debugger pool did not start"_s);

    std::vector<double> micros;
    micros.reserve(std::size_t(passes));
    QElapsedTimer timer;
    for (int i = 0; i < passes; ++i) {
        timer.start();
        xdebug.reconcileDebuggerPools(sites);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    fpm.stopAll();
    double total = 0;
    for (const double value : micros)
        total += value;
    const double mean = total / double(passes);
    std::sort(micros.begin(), micros.end());
    const double p99 = micros[std::size_t(double(micros.size() - 1) * 0.99)];
    print(u"Reconciliation pass, 1000 sites, 50 with Xdebug, debugger pool up, %1 passes: "
          u"mean %2 us, median %3 us, p99 %4 us, slowest %5 us (target under 2000 per pass: "
          u"%6)"_s.arg(QString::number(passes), ms(mean, 1), ms(median(micros), 1), ms(p99, 1),
                       ms(micros.back(), 1), mean < 2000 ? u"met"_s : u"NOT met"_s));
}

struct Settings
{
    LoadRun::Options load;
    int rateRounds = 4;
    int switchRounds = 5;
    int passes = 2000;
};

int benchmark(const Settings &settings)
{
    int status = 0;
    const auto section = [&status](const QString &name, const std::function<void()> &run) {
        if (BenchRun::interrupted())
            return;
        try {
            run();
        } catch (const Missing &e) {
            print(u"%1: skipped, %2"_s.arg(name, QString::fromStdString(e.what())));
        } catch (const std::exception &e) {
            print(u"%1: FAILED, %2"_s.arg(name, QString::fromStdString(e.what())));
            status = 1;
        }
    };

    section(u"Reconciliation pass"_s, [&] { reconciliationPass(settings.passes); });

    std::unique_ptr<Stack> stack;
    section(u"Real stack"_s, [&] { stack = std::make_unique<Stack>(); });
    if (!stack)
        return status;
    section(u"Request rate"_s, [&] {
        if (settings.load.wrkPath.isEmpty() || !QFileInfo(settings.load.wrkPath).isExecutable())
            throw Missing("wrk is not installed (Debian package wrk)");
        requestRate(*stack, settings.load, settings.rateRounds);
    });
    section(u"Switch-on"_s, [&] { switchOn(*stack, settings.switchRounds); });
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun::isolateFromUser("bench_debugging");

    QCoreApplication app(argc, argv);
    // Standard output holds the figures; the managers' log lines go to the log files only.
    FileLogger::shared().leaveStandardOutputToCommand();
    QCommandLineParser parser;
    parser.setApplicationDescription(u"What the debugger switches cost."_s);
    parser.addHelpOption();
    const QCommandLineOption rateRounds(u"rate-rounds"_s,
                                        u"Pairs of wrk runs, Xdebug off and on."_s, u"n"_s, u"4"_s);
    const QCommandLineOption switchRounds(
        u"switch-rounds"_s, u"Pairs of switch-ons, managed and by hand."_s, u"n"_s, u"5"_s);
    const QCommandLineOption passes(u"passes"_s, u"Reconciliation passes timed."_s, u"n"_s,
                                    u"2000"_s);
    LoadRun::addCommandLineOptions(parser);
    parser.addOptions({rateRounds, switchRounds, passes});
    parser.process(app);

    Settings settings;
    settings.load = LoadRun::optionsFrom(parser);
    settings.rateRounds = std::max(1, parser.value(rateRounds).toInt());
    settings.switchRounds = std::max(1, parser.value(switchRounds).toInt());
    settings.passes = std::max(1, parser.value(passes).toInt());

    BenchRun::catchInterrupts();

    const int status = benchmark(settings);

    BenchRun::removePrivateFolder();
    return status;
}
