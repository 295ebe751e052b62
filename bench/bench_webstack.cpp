// SPDX-License-Identifier: GPL-3.0-or-later
//
// The web stack under load and at scale:
//  - the request rate of a hello-world PHP page served through the generated nginx and PHP-FPM
//    configuration, next to the same page served through Debian's stock configuration of the
//    same programs (wrk on loopback, one run after the other);
//  - the time to write 500 server blocks, the time of one `nginx -t` over them, and the time of a
//    reload until the new workers answer, with none and with all of them.
// Everything runs in temporary folders on free loopback ports and is stopped before exit.
// Exit status: 0 when both stacks ran, 1 when a run failed, 2 when a program is missing.

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/processrunner.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include "webstack/benchrun.h"
#include "webstack/loadrun.h"
#include "webstack/stockstack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The one version used for the pool, the sites and the configuration. The package names in
// requestRate() spell out 8.2 as text and have to change together with it.
constexpr PhpVersion phpVersion = PhpVersion(8, 2);
const QString hostName = u"bench.test"_s;
const QString helloBody = u"Hello"_s;
// Length of the runs whose figures are thrown away before each counted run.
constexpr int warmUpSeconds = 2;

using BenchRun::checkInterrupted;
using BenchRun::fail;
using BenchRun::Missing;
using BenchRun::print;

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. A wait may overrun its limit by about one 20 ms sleep and the last test.
bool waitUntil(const std::function<bool()> &done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Keeps Qt's events flowing on this thread, so a condition that depends on a signal or a
        // process notification can still become true.
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

// Distinct free ports: every probe stays bound until all are found.
std::vector<quint16> freePorts(int count)
{
    // A QTcpServer can be neither copied nor moved, and a list never relocates its elements. The
    // servers close when the list goes out of scope on return, which frees the ports for the web
    // servers to bind.
    std::list<QTcpServer> servers;
    std::vector<quint16> ports;
    for (int i = 0; i < count; ++i) {
        QTcpServer &server = servers.emplace_back();
        // Port 0 lets the kernel choose. Ports up to 1023 are privileged on Linux, hence the lower
        // bound.
        if (!server.listen(QHostAddress::LocalHost, 0) || server.serverPort() <= 1023)
            fail(u"no free loopback port above 1023"_s);
        ports.push_back(server.serverPort());
    }
    return ports;
}

// Programs differ in where they print their version: nginx -v writes to standard error, php-fpm -v
// to standard output. Joining both finds the line either way, and empty output gives an empty
// string.
QString firstLine(const ProcessResult &result)
{
    return QString(result.stdErr + result.stdOut).trimmed().section(u'\n', 0, 0);
}

// Nanoseconds keep the fraction that elapsed() would cut off: 1,500,000 ns become 1.5 ms.
double millisecondsOf(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The application's managers on an application-support folder of their own, as the
// application builds them. Whatever they start is stopped again with this object.
struct ManagedStack
{
    explicit ManagedStack(const QString &base)
        : store(base)
        , binary(store)
        , defaults(base + u"/defaults.ini"_s)
        , fpm(store, binary)
        , xdebug(defaults, fpm)
        , certificates(store)
        , nginx(store, binary, defaults, fpm, xdebug, certificates, presenter)
    {
        store.ensureDirectories();
    }

    // Also runs when a failed step unwinds the coroutine, so servers that were started are stopped
    // on that path too. It prints a warning instead of calling fail(), since an exception leaving
    // a destructor would end the program.
    ~ManagedStack()
    {
        // Read before the stop, because the wait below needs the process id once nginx has been
        // told to quit.
        const std::optional<qint32> pid = nginx.ownMasterPid();
        fpm.stopAll();
        nginx.stop();
        // nginx detached itself: wait until it has gone, so that no run leaves one behind.
        if (pid && !waitUntil([&] { return !nginx.isOwnProcess(*pid); }, 10000))
            print(u"warning: nginx %1 did not stop"_s.arg(*pid));
        // The pool is a QProcess child, so it gets up to 5 seconds to finish before the manager
        // holding it is destroyed. Without a tracked process there is nothing to wait for.
        if (QProcess *pool = fpm.trackedProcess(phpVersion, false))
            pool->waitForFinished(5000);
    }

    // Edits a copy of the stored configuration and writes it back whole, so settings not named
    // here keep their values. Call it before site(), which reads the port from the store, and
    // before the nginx files are written.
    void configure(const QString &webroot, quint16 httpPort, quint16 httpsPort)
    {
        AppConfig config = store.config();
        config.webroot = webroot;
        config.tld = u"test"_s;
        config.nginxPort = httpPort;
        config.nginxSslPort = httpsPort;
        config.defaultPhpVersion = phpVersion;
        if (!config.phpVersions.contains(phpVersion))
            config.phpVersions << phpVersion;
        store.setConfig(config);
    }

    // Every call makes a new id, so two calls with the same name and path still describe two
    // sites. The port comes from the store, which configure() must have filled.
    Site site(const QString &name, const QString &path) const
    {
        Site site;
        site.id = QUuid::createUuid();
        site.name = name;
        site.path = path;
        site.phpVersion = phpVersion;
        site.port = store.config().nginxPort;
        return site;
    }

    // Has to be awaited while this object is alive, since the coroutine goes on using its members
    // after it resumes.
    QCoro::Task<void> ensurePool()
    {
        co_await fpm.ensureRunning(phpVersion);
        // ensureRunning only logs a failure: a benchmark without a pool measures nothing.
        if (fpm.isStopped(phpVersion)) {
            QFile log(fpm.globalLogPath(phpVersion, false));
            // The end of the message is the pool's own log. If the log cannot be opened, the
            // message goes out without that detail.
            const QString detail = log.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(log.readAll()).trimmed()
                : QString();
            fail(u"the PHP-FPM %1 pool did not start. "_s.arg(phpVersion.toString()) + detail);
        }
    }

    // The order of the fields matters: C++ initialises them from top to bottom and destroys them
    // in reverse. Each manager takes references to ones declared above it, and nginx, which takes
    // them all, is built last and destroyed first.
    ConfigStore store;
    BinaryManager binary;
    UserDefaults defaults;
    PhpFpmManager fpm;
    XdebugManager xdebug;
    CertificateAuthorityManager certificates;
    ErrorPresenter presenter;
    NginxManager nginx;
};

struct Settings
{
    LoadRun::Options load;
    // main() keeps this between 1 and 999, which fits the three-digit folder names in scale() and
    // keeps the per-site division away from zero.
    int sites = 500;
    // nginx workers of the generated configuration; none keeps the application's default.
    std::optional<qint64> workers;
};

// Throws Missing instead of calling fail(), because benchmark() turns Missing into status 2 and
// other exceptions into status 1.
void requireExecutable(const QString &path, const QString &package)
{
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        throw Missing(
            (u"%1 is not installed (Debian package %2)"_s.arg(path, package)).toStdString());
}

// The rate is padded to ten characters so that the two result rows line up: 1234.5 gets four
// leading spaces. Socket errors are added only when there are some, and they do not fail the run.
QString describe(const LoadRun::Figures &figures)
{
    QString text = u"%1 req/s  (%2 requests, latency avg %3, p99 %4)"_s.arg(
        QString::number(figures.requestsPerSecond, 'f', 1).rightJustified(10),
        QString::number(figures.requests), figures.latencyAverage, figures.latencyP99);
    if (!figures.socketErrors.isEmpty())
        text += u"  socket errors: "_s + figures.socketErrors;
    return text;
}

void requireClean(const QString &name, const LoadRun::Figures &figures)
{
    // A rate of error pages says nothing about the stack.
    if (figures.failedResponses > 0)
        fail(u"%1: %2 responses were not 2xx/3xx"_s.arg(name).arg(figures.failedResponses));
}

// Both stacks stay up together while the load goes to one and then the other. Locals are destroyed
// in reverse order, so the stock stack goes before the managed one, whether the function returns
// or throws.
QCoro::Task<void> requestRate(const Settings &settings, const QString &workFolder)
{
    // In order: HTTP and HTTPS of the generated configuration, then the port of the stock one.
    const std::vector<quint16> ports = freePorts(3);

    auto calvora = std::make_unique<ManagedStack>(workFolder + u"/calvora"_s);
    calvora->configure(workFolder + u"/Sites"_s, ports[0], ports[1]);
    // Applied on top of configure() and before writeMainConfig(), so the main configuration is
    // written with the override already in the store.
    if (settings.workers) {
        AppConfig config = calvora->store.config();
        config.nginxWorkers = *settings.workers;
        calvora->store.setConfig(config);
    }
    const QString nginxPath = calvora->binary.nginxPath();
    const QString fpmPath = calvora->binary.phpFpmPath(phpVersion);
    // The programs and stock files are checked before any server starts, so a missing package ends
    // the run with nothing to stop.
    requireExecutable(nginxPath, u"nginx"_s);
    requireExecutable(fpmPath, u"php8.2-fpm"_s);
    requireExecutable(calvora->binary.phpBinaryPath(phpVersion), u"php8.2-cli"_s);
    for (const QString &file : StockStack::sourceFiles()) {
        if (!QFileInfo(file).isReadable())
            throw Missing(QString(file + u" is missing (Debian packages nginx and php8.2-fpm)"_s)
                              .toStdString());
    }

    const ProcessResult nginxVersion = ProcessRunner::run(nginxPath, {u"-v"_s}, {}, {}, 10);
    const ProcessResult fpmVersion = ProcessRunner::run(fpmPath, {u"-v"_s}, {}, {}, 10);
    print(u"Programs: %1 (%2); %3 (%4); %5 CPUs; %6"_s.arg(
        firstLine(nginxVersion), nginxPath, firstLine(fpmVersion), fpmPath,
        QString::number(QThread::idealThreadCount()),
        ::geteuid() == 0 ? u"running as root"_s : u"not root"_s));

    // One page for both stacks.
    const QString siteFolder = workFolder + u"/Sites/bench"_s;
    QDir().mkpath(siteFolder);
    {
        // The inner block closes the file, which flushes its buffer, before either stack is asked
        // to serve the page.
        QFile index(siteFolder + u"/index.php"_s);
        if (!index.open(QIODevice::WriteOnly) || index.write("<?php echo \"Hello\";") < 0)
            fail(index.fileName() + u": "_s + index.errorString());
    }

    // The configuration files are written before nginx starts, because nginx reads them at start
    // and would need a reload to notice a later one. The pool comes up before the first request is
    // sent.
    calvora->nginx.writeMainConfig();
    co_await calvora->nginx.writeSiteConfig(calvora->site(u"bench"_s, siteFolder));
    co_await calvora->ensurePool();
    co_await calvora->nginx.start();
    // Asks for the page once before any load, so that the rate is measured on the page that was
    // meant.
    LoadRun::expectPage(ports[0], hostName, helloBody);
    checkInterrupted();

    // Same programs and same document root as the managed stack, which leaves the configuration as
    // the difference being measured.
    StockStack::Options stockOptions;
    stockOptions.prefix = workFolder + u"/stock"_s;
    stockOptions.nginxPath = nginxPath;
    stockOptions.phpFpmPath = fpmPath;
    stockOptions.documentRoot = siteFolder;
    stockOptions.hostName = hostName;
    stockOptions.port = ports[2];
    StockStack stock(stockOptions);
    stock.prepare();
    print(u"Stock configuration, changed only to run beside the system:"_s);
    for (const QString &change : stock.changes())
        print(u"  "_s + change);
    stock.start();
    LoadRun::expectPage(ports[2], hostName, helloBody);
    checkInterrupted();

    print(u"Request rate: GET / (index.php printing \"Hello\"), Host: %1, wrk -t%2 -c%3 -d%4s, "
          u"after a %5 s warm-up each; Calvora with nginx worker_processes %6 (%7)"_s.arg(hostName)
              .arg(settings.load.threads)
              .arg(settings.load.connections)
              .arg(settings.load.seconds)
              .arg(warmUpSeconds)
              .arg(calvora->store.config().nginxWorkers)
              .arg(settings.workers ? u"--workers"_s : u"the default setting"_s));

    // The figures of this run are ignored; it lets workers and caches settle. The stock stack gets
    // a warm-up of the same length, so neither side starts colder.
    co_await LoadRun::run(settings.load, ports[0], hostName, warmUpSeconds);
    checkInterrupted();
    const LoadRun::Figures ours = co_await LoadRun::run(settings.load, ports[0], hostName);
    checkInterrupted();
    requireClean(u"Calvora"_s, ours);
    print(u"  Calvora  "_s + describe(ours));

    co_await LoadRun::run(settings.load, ports[2], hostName, warmUpSeconds);
    checkInterrupted();
    const LoadRun::Figures theirs = co_await LoadRun::run(settings.load, ports[2], hostName);
    checkInterrupted();
    requireClean(u"stock"_s, theirs);
    print(u"  stock    "_s + describe(theirs));

    // A stock rate of zero gives ratio 0, reported as not met, instead of a division by zero. The
    // target is compared with the unrounded value: 949.6 against 1000 req/s prints as 0.950 but is
    // not met.
    const double ratio
        = theirs.requestsPerSecond > 0 ? ours.requestsPerSecond / theirs.requestsPerSecond : 0;
    print(u"  ratio Calvora/stock %1 (target at least 0.95: %2)"_s.arg(
        QString::number(ratio, 'f', 3), ratio >= 0.95 ? u"met"_s : u"NOT met"_s));
}

// The median of a few reloads of the running nginx.
QCoro::Task<double> reloadMilliseconds(NginxManager &nginx)
{
    // With five samples, index 5 / 2 = 2 is the middle one once sorted: 31, 29, 90, 30 and 32 ms
    // give 31, so a single slow reload does not shift the figure. The nginx passed in must already
    // be running.
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        co_await nginx.reload();
        times.push_back(millisecondsOf(timer));
    }
    std::sort(times.begin(), times.end());
    co_return times[times.size() / 2];
}

// One nginx is measured first with no site and then with all of them, so the gap between the two
// sets of figures comes from the server blocks. It uses a folder and ports of its own, after
// requestRate() has taken down its stacks.
QCoro::Task<void> scale(const Settings &settings, const QString &workFolder)
{
    const std::vector<quint16> ports = freePorts(2);
    auto stack = std::make_unique<ManagedStack>(workFolder + u"/scale"_s);
    const QString webroot = workFolder + u"/scale-sites"_s;
    stack->configure(webroot, ports[0], ports[1]);
    stack->nginx.writeMainConfig();
    // The pool is started first, so that the figure below is the writing alone.
    co_await stack->ensurePool();

    // Taken before any site is written, as the base for the full figures; the reloads need a
    // running nginx, hence the start in between.
    QElapsedTimer timer;
    timer.start();
    co_await stack->nginx.testConfig();
    const double emptyTest = millisecondsOf(timer);
    co_await stack->nginx.start();
    const double emptyReload = co_await reloadMilliseconds(stack->nginx);

    std::vector<Site> sites;
    sites.reserve(std::size_t(settings.sites));
    // Padding gives site007 for 7 and site500 for 500, so names up to 999 have equal length. The
    // folders are made in this loop, ahead of the timer, so creating them does not count as
    // writing configuration.
    for (int i = 1; i <= settings.sites; ++i) {
        const QString name = u"site"_s + QString::number(i).rightJustified(3, u'0');
        const QString folder = webroot + u'/' + name;
        if (!QDir().mkpath(folder))
            fail(folder + u": cannot create folder"_s);
        sites.push_back(stack->site(name, folder));
    }
    checkInterrupted();

    // The sites are awaited one after another, so the figure is the sum of the single writes, with
    // no overlap between them.
    timer.restart();
    for (const Site &site : sites)
        co_await stack->nginx.writeSiteConfig(site);
    const double writing = millisecondsOf(timer);
    // Counts what really is on disk, so a write that failed quietly or replaced another site's
    // file cannot pass as a good time. This relies on one .conf file for each site and no others
    // in that folder.
    const qsizetype written
        = QDir(stack->store.nginxSitesDir()).entryList({u"*.conf"_s}, QDir::Files).size();
    if (written != settings.sites)
        fail(u"%1 server blocks written instead of %2"_s.arg(written).arg(settings.sites));

    // The same test as at the start, now with every server block included.
    timer.restart();
    co_await stack->nginx.testConfig();
    const double fullTest = millisecondsOf(timer);
    const double fullReload = co_await reloadMilliseconds(stack->nginx);

    print(u"Scale: %1 unsecured sites"_s.arg(settings.sites));
    print(u"  writeSiteConfig for %1 sites  %2 ms  (%3 ms per site)"_s.arg(
        QString::number(settings.sites), QString::number(writing, 'f', 1),
        QString::number(writing / settings.sites, 'f', 3)));
    print(u"  nginx -t with %1 blocks        %2 ms"_s.arg(QString::number(settings.sites),
                                                          QString::number(fullTest, 'f', 1)));
    print(u"  nginx -t with no block          %1 ms"_s.arg(QString::number(emptyTest, 'f', 1)));
    // A reload ends once the new workers answer (the test of the files included).
    print(u"  reload with %1 blocks          %2 ms (median of 5)"_s.arg(
        QString::number(settings.sites), QString::number(fullReload, 'f', 1)));
    print(u"  reload with no block            %1 ms (median of 5)"_s.arg(
        QString::number(emptyReload, 'f', 1)));
}

// Takes the settings by value, so the coroutine keeps its own copy and the references it hands to
// requestRate() and scale() stay valid across suspensions. The temporary folder is declared
// outside the try block, so it is removed only after the stacks using it have been destroyed.
QCoro::Task<int> benchmark(Settings settings)
{
    QTemporaryDir work(QDir::tempPath() + u"/bench_webstack-XXXXXX"_s);
    if (!work.isValid()) {
        print(u"bench_webstack: no temporary folder: "_s + work.errorString());
        co_return 1;
    }
    try {
        // Checked first, so that without wrk no stack is built at all.
        if (settings.load.wrkPath.isEmpty() || !QFileInfo(settings.load.wrkPath).isExecutable())
            throw Missing("wrk is not installed (Debian package wrk)");
        co_await requestRate(settings, work.path());
        checkInterrupted();
        co_await scale(settings, work.path());
    } catch (const Missing &e) {
        // Handlers are tried in order, so this one stands before the general handler to keep its
        // separate status.
        print(u"bench_webstack: cannot run: "_s + QString::fromUtf8(e.what()));
        co_return 2;
    } catch (const std::exception &e) {
        print(u"bench_webstack: FAILED: "_s + QString::fromUtf8(e.what()));
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun::isolateFromUser("bench_webstack");

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Request rate and scale of the web stack."_s);
    parser.addHelpOption();
    const QCommandLineOption sites(u"sites"_s, u"Server blocks for the scale figures."_s, u"n"_s,
                                   u"500"_s);
    const QCommandLineOption workers(u"workers"_s,
                                     u"nginx workers of the generated configuration (default: the "
                                     u"application's default setting)."_s,
                                     u"n"_s);
    LoadRun::addCommandLineOptions(parser);
    parser.addOptions({sites, workers});
    // process() ends the program itself on --help or an unknown option, so nothing that needs
    // stopping may be started before it.
    parser.process(app);

    Settings settings;
    settings.load = LoadRun::optionsFrom(parser);
    // Text that is not a number converts to 0 and so becomes 1; 2000 becomes 999.
    settings.sites = std::clamp(parser.value(sites).toInt(), 1, 999);
    // Left unset without the option, which tells requestRate() to keep the stored default. Given
    // values are held to 1 to 64, so 100 becomes 64.
    if (parser.isSet(workers))
        settings.workers = std::clamp(parser.value(workers).toLongLong(), qint64(1), qint64(64));

    BenchRun::catchInterrupts();

    // Runs the event loop until the coroutine has finished. By then its stacks and temporary
    // folder are gone, so the cleanup below comes last.
    const int status = QCoro::waitFor(benchmark(settings));

    BenchRun::removePrivateFolder();
    return status;
}
