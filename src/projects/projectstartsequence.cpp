// SPDX-License-Identifier: GPL-3.0-or-later
// The body of a session start: checks first, then the shared services, the site's web set-up,
// its databases and its workers, each step reported through the site's status text.
#include "projects/projectsessionmanager.h"

#include "core/processrunner.h"
#include "core/signalwait.h"
#include "databases/databaseservicemodel.h"
#include "projects/projectworkermanager.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcessEnvironment>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A check that ends the attempt with its message.
class StartFailure : public std::runtime_error
{
public:
    // toStdString encodes as UTF-8 and runStart decodes with fromUtf8, so text outside ASCII
    // survives the trip through what().
    explicit StartFailure(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
};

// Because this never returns, the code after a failed check may rely on it, as with the later uses
// of *php.
[[noreturn]] void fail(const QString &message)
{
    throw StartFailure(message);
}

// Rounds of 100 ms each: 1200 make about two minutes.
constexpr int provisioningRounds = 1200;
// Also 100 ms each, so about five seconds plus the time the refreshes take.
constexpr int databaseRounds = 50;
// Counted for each port, with a 200 ms pause after every unanswered probe.
constexpr int probeAttempts = 10;

// Whether anything answers HTTP on the loopback port within a second.
QCoro::Task<bool> answersHttp(int port)
{
    QNetworkAccessManager network;
    // Keeps a configured proxy from answering, or swallowing, a request meant for this machine.
    network.setProxy(QNetworkProxy::NoProxy);
    network.setTransferTimeout(1000);
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)));
    request.setTransferTimeout(1000);
    QNetworkReply *reply = network.get(request);
    // A reply that has already finished would not emit the signal again, and the wait would have
    // no end.
    if (!reply->isFinished()) {
        co_await SignalWait(reply, &QNetworkReply::finished);
    }
    // Any status counts, even 404 or 500, since the question is whether a server listens. A
    // refused connection or a timeout leaves the attribute unset.
    const bool answered =
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    reply->deleteLater();
    co_return answered;
}

} // namespace

QCoro::Task<void> ProjectSessionManager::pause(std::chrono::milliseconds duration,
                                               std::shared_ptr<Attempt> attempt)
{
    // In slices, so that a stop is noticed within a tenth of a second.
    while (duration > 0ms) {
        if (attempt->cancelled)
            throw Cancelled {};
        // A pause of 250 ms runs as 100, 100 and 50, with the flag read before each slice.
        const std::chrono::milliseconds slice = std::min<std::chrono::milliseconds>(duration, 100ms);
        QCoro::Task<> sleep = QCoro::sleepFor(slice);
        co_await std::move(sleep);
        duration -= slice;
    }
    // Catches a stop that came during the last slice, and still checks when the duration was zero.
    if (attempt->cancelled)
        throw Cancelled {};
}

QCoro::Task<void> ProjectSessionManager::runStart(Site site, ProjectLaunchOptions options,
                                                  std::shared_ptr<Attempt> attempt)
{
    // The manager may be destroyed while the steps wait, so members are used again only after this
    // pointer has been tested.
    QPointer<ProjectSessionManager> self(this);
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        QCoro::Task<void> steps = runSteps(site, options, attempt);
        co_await std::move(steps);
    } catch (const Cancelled &) {
        // Cancelled does not derive from std::exception; without its own clause the catch-all
        // would report a stop as a failure.
        cancelled = true;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("The project could not be started.");
    }
    if (!self)
        co_return;
    if (cancelled || failure) {
        // Only workers this attempt launched are stopped. The list is a copy, so changes made
        // meanwhile do not disturb the loop.
        for (const QUuid &workerId : m_sessionWorkers.value(site.id))
            m_workers.stopWorker(site.id, workerId, false);
        if (!m_active.contains(site.id))
            m_sessionWorkers.remove(site.id);
        setStatus(site.id, cancelled ? cancelledText : *failure);
    }
    if (m_tasks.value(site.id) == attempt)
        m_tasks.remove(site.id);
    // The task entry is already gone when this signal goes out, so a slot may start the site again
    // straight away.
    if (m_starting.remove(site.id))
        Q_EMIT startingProjectsChanged();
}

// Runs the start in a fixed order and either throws or leaves the site active. Whatever can be
// refused is checked before the shared services, databases or workers are started. Waits let other
// code run, stop included, so the cancel flag is read again before the sequence moves on.
QCoro::Task<void> ProjectSessionManager::runSteps(Site site, ProjectLaunchOptions options,
                                                  std::shared_ptr<Attempt> attempt)
{
    const auto checkCancelled = [&attempt] {
        if (attempt->cancelled)
            throw Cancelled {};
    };
    // Begins with an empty list, so that the start-up check and the clean-up in runStart see only
    // this attempt's workers.
    m_sessionWorkers.remove(site.id);

    QCoro::Task<ProjectLaunchPlan> planning = plan(site);
    const ProjectLaunchPlan plan = co_await std::move(planning);
    checkCancelled();
    // All issues are shown together, one on each line.
    if (!plan.issues.isEmpty())
        fail(plan.issues.join(u'\n'));
    const std::optional<QString> php = m_services.phpExecutable(site.phpVersion);
    if (!php)
        fail(u"Install PHP "_s + site.phpVersion.toString()
             + u" in Settings before starting this project."_s);
    if (options.vite && !plan.hasVite)
        fail(u"Install this project's Vite dependencies before starting Vite."_s);
    if ((options.queue || options.scheduler || options.reverb) && !plan.isLaravel)
        fail(u"Artisan workers require a Laravel project."_s);
    if (options.reverb && !plan.hasReverb)
        fail(u"Install Laravel Reverb in this project first."_s);
    // Only Vite needs Node, so only then is a fresh detection paid for. Otherwise a known Node
    // merely joins the workers' PATH, and its absence is no failure.
    QCoro::Task<std::optional<QString>> nodeLookup = m_services.nodeExecutable(options.vite);
    const std::optional<QString> node = co_await std::move(nodeLookup);
    checkCancelled();
    if (options.vite && !node)
        fail(u"Select an installed Node version in Settings first."_s);
    // Gives the checks below current facts on what is installed, what runs and on which port.
    QCoro::Task<void> discovery = m_services.refreshDatabases();
    co_await std::move(discovery);

    checkCancelled();
    for (const DatabaseKind kind : plan.services) {
        const QString name = DatabaseKinds::displayName(kind);
        if (!m_services.isDatabaseInstalled(kind) && !m_services.isDatabaseRunning(kind))
            fail(u"Install "_s + name + u" in Databases before starting this project."_s);
        // The database port belongs to the kind DB_CONNECTION names; a kind only declared in
        // the settings file is not held to it.
        std::optional<qint64> expected;
        if (kind == DatabaseKind::redis)
            expected = plan.redisPort;
        else if (plan.databaseKind == kind)
            expected = plan.databasePort;
        // With 6380 expected, a record at 6379 fails, and so does a missing record, because an
        // empty optional differs from any value. Without an expected port there is nothing to
        // compare.
        if (expected && m_services.databasePort(kind) != expected)
            fail(u"The project's "_s + name
                 + u" port differs from Calvora. Align the service port or .env before starting."_s);
    }

    // Holds the ports of the chosen commands only; the same list is probed for an answer at the
    // end.
    QList<int> workerPorts;
    if (options.vite)
        workerPorts.append(plan.vitePort);
    if (options.reverb)
        workerPorts.append(plan.reverbPort);
    const auto [httpPort, httpsPort] = m_services.webPorts();
    // With Vite and Reverb both on 5173 the first test fails; a single port can only clash with
    // the web ports.
    if ((workerPorts.size() == 2 && workerPorts[0] == workerPorts[1])
        || std::any_of(workerPorts.begin(), workerPorts.end(),
                       [&](int port) { return port == httpPort || port == httpsPort; }))
        fail(u"Worker ports overlap each other or Calvora web ports. Set distinct VITE_PORT and "
             "REVERB_SERVER_PORT values."_s);
    for (const int port : workerPorts) {
        // A copy of the hook, so that the pool thread does not reach into this object.
        const auto check = m_services.portConflict;
        QFuture<std::optional<QString>> future =
            QtConcurrent::run([check, port] { return check(port, u"Project worker"_s); });
        const std::optional<QString> conflict = co_await future;
        checkCancelled();
        if (conflict)
            fail(*conflict);
    }
    checkCancelled();

    // From here on the start has effects. A later failure stops the attempt's workers but leaves
    // shared services and databases running.
    setStatus(site.id, u"Starting shared web services\u2026"_s);
    m_services.startSharedServices();
    for (int round = 0; round < provisioningRounds && m_services.isProvisioning(); ++round) {
        QCoro::Task<void> wait = pause(100ms, attempt);
        co_await std::move(wait);
    }
    checkCancelled();
    // The loop also ends when its rounds run out, so the state is asked once more to tell a
    // finished start-up from a slow one.
    if (m_services.isProvisioning())
        fail(u"Core startup is still in progress. Check Services, then retry."_s);
    if (const std::optional<QString> error = m_services.provisioningError())
        fail(*error);
    QCoro::Task<void> web = m_services.prepareSiteWeb(site);
    co_await std::move(web);
    checkCancelled();

    for (const DatabaseKind kind : plan.services) {
        if (m_services.isDatabaseRunning(kind))
            continue;
        setStatus(site.id, u"Starting "_s + DatabaseKinds::displayName(kind) + u"\u2026"_s);
        QCoro::Task<void> launch = m_services.launchDatabase(kind);
        co_await std::move(launch);
        checkCancelled();
    }
    // True for an empty list, so a project without databases skips the wait below.
    const auto allRunning = [&] {
        return std::all_of(plan.services.begin(), plan.services.end(),
                           [&](DatabaseKind kind) { return m_services.isDatabaseRunning(kind); });
    };
    checkCancelled();
    QCoro::Task<void> refresh = m_services.refreshDatabases();
    co_await std::move(refresh);
    checkCancelled();
    // At most 50 pauses, with a refresh after each but the last, where the loop breaks off; the
    // test after it decides.
    for (int round = 0; !allRunning();) {
        QCoro::Task<void> wait = pause(100ms, attempt);
        co_await std::move(wait);
        if (++round == databaseRounds)
            break;
        QCoro::Task<void> again = m_services.refreshDatabases();
        co_await std::move(again);
        checkCancelled();
    }
    if (!allRunning())
        fail(u"A database did not become ready. Check Databases for its startup error."_s);
    if (!m_services.isWebReady(site.phpVersion))
        fail(u"Web services are not ready. Check Services for details."_s);

    // Workers inherit the application's environment; the two inserts below replace the inherited
    // values.
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        environment.insert(key, system.value(key));
    environment.insert(u"PHP_INI_SCAN_DIR"_s,
                       m_services.phpScanDirectories(site.phpVersion).join(u':'));
    // The site's PHP comes first and Node second, so a script that calls php by name finds the
    // site's version. For /a/bin/php and /b/bin/node with PATH unset the result is
    // /a/bin:/b/bin:/usr/bin:/bin.
    QStringList path {QFileInfo(*php).path()};
    if (node)
        path.append(QFileInfo(*node).path());
    path.append(environment.value(u"PATH"_s, u"/usr/bin:/bin"_s));
    // PATH may be set but empty, and an empty entry would mean the current directory.
    path.removeAll(QString());
    environment.insert(u"PATH"_s, path.join(u':'));

    checkCancelled();
    const auto launch = [&](const QString &name, const QString &program,
                            const QStringList &arguments) {
        const QUuid id =
            m_workers.startWorker(site.id, site.path, name, program, arguments, environment);
        // Recorded at once, so that a failure in a later step can stop this worker. Nothing waits
        // between the check above and the last launch, so a stop cannot fall in between.
        m_sessionWorkers[site.id].append(id);
    };
    // strictPort makes Vite exit when the port is taken instead of moving to the next one, where
    // the probe below would not find it.
    if (options.vite && node)
        launch(u"Vite"_s, *node,
               {QDir(site.path).filePath(u"node_modules/vite/bin/vite.js"_s), u"--host"_s,
                u"127.0.0.1"_s, u"--port"_s, QString::number(plan.vitePort), u"--strictPort"_s});
    // The script name is relative, so it resolves only when the worker runs in the site's folder.
    if (options.queue)
        launch(u"Queue"_s, *php,
               {u"artisan"_s, u"queue:work"_s, u"--sleep=1"_s, u"--tries=1"_s});
    if (options.scheduler)
        launch(u"Scheduler"_s, *php, {u"artisan"_s, u"schedule:work"_s});
    if (options.reverb)
        launch(u"Reverb"_s, *php,
               {u"artisan"_s, u"reverb:start"_s, u"--host=127.0.0.1"_s,
                u"--port="_s + QString::number(plan.reverbPort)});

    setStatus(site.id, u"Checking worker startup\u2026"_s);
    // Gives a worker that fails early time to exit. Queue and Scheduler have no port to probe, so
    // this is their only check.
    QCoro::Task<void> settle = pause(1000ms, attempt);
    co_await std::move(settle);
    const QList<ProjectWorker> workers = m_workers.workers(site.id);
    for (const QUuid &id : m_sessionWorkers.value(site.id)) {
        // A worker no longer in the list counts as exited, just like one that stopped.
        const bool running = std::any_of(workers.begin(), workers.end(), [&](const auto &worker) {
            return worker.id == id && worker.isRunning;
        });
        if (!running)
            fail(u"A worker exited during startup. Check its output below."_s);
    }

    for (const int port : workerPorts) {
        checkCancelled();
        for (int probe = 0;; ++probe) {
            QCoro::Task<bool> request = answersHttp(port);
            if (co_await std::move(request))
                break;
            QCoro::Task<void> wait = pause(200ms, attempt);
            co_await std::move(wait);
            // Probes count from 0, so the tenth unanswered one fails, after its pause.
            if (probe == probeAttempts - 1)
                fail(u"Worker on port "_s + QString::number(port)
                     + u" did not become ready. Check its output."_s);
        }
    }
    checkCancelled();
    // From now on observeWorkers watches the launched workers. Until runStart cleans up, the site
    // is both starting and active.
    setActive(site.id, true);
    setStatus(site.id, startedText);
}
