// SPDX-License-Identifier: GPL-3.0-or-later
// Project workers under a flood of output, the session card while four workers stream, a
// session start with nothing to wait for, a Laravel creation against Composer run by hand, and
// health scans beside a huge error log and a huge node_modules.
#include "composerfixture.h"
#include "core/processrunner.h"
#include "peakmemory.h"
#include "projects/projectcreator.h"
#include "projects/projecthealthscanner.h"
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "projects/views/projectsessionview.h"
#include "stallmeter.h"
#include "standinservices.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Measures how much time, CPU and memory the project code takes, and prints the figures, several
// of them beside a reference command run through ProcessRunner. main picks the parts by name and
// runs them one after another on the main thread. Each part builds its own temporary folders and
// managers, so the parts share no project state. Work that reports through signals is driven by
// waitUntil and runEventsFor, which turn the event loop, while blocking work is timed with
// elapsedMs or a QElapsedTimer. Repeated timings go into Samples, which gives medians and ranges.
// Parts that start workers end them with stopAndWait before their locals go away.
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    // User and system time are added, whole seconds apart from microseconds: 1 s and 250000 us
    // give 1.25.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This clock counts only the calling thread, so both readings of a difference must be taken on the
// same thread. Time in which the thread waits for a CPU is left out, unlike with QElapsedTimer.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The condition is tested before the first round of events and again after each one, so the
// signals and timers that change it get to run in between. There is no time limit: a condition
// that stays false keeps the caller here.
void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Keeps the event loop turning for at least the given time. One round may last up to about 50 ms
// or as long as a slow handler, so the end can come a little late.
void runEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Several runs of one measurement: the median, and the range the loaded machine gave.
class Samples
{
public:
    void add(double value) { m_values.push_back(value); }
    bool isEmpty() const { return m_values.empty(); }
    // Needs at least one earlier add(), since back() on an empty vector is undefined.
    double last() const { return m_values.back(); }
    std::size_t count() const { return m_values.size(); }
    // Nearest rank on a sorted copy, so m_values keeps the order of measuring and last() stays
    // right. With 5 samples q = 0.5 gives int(0.5 * 4 + 0.5) = 2, the third smallest; with 4
    // samples it also gives index 2, the upper of the two middle ones. q must lie in 0 to 1 and
    // there must be a sample, since size() - 1 wraps around for an empty vector.
    double quantile(double q) const
    {
        std::vector<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.at(std::size_t(q * double(sorted.size() - 1) + 0.5));
    }
    double median() const { return quantile(0.5); }
    // The format must take exactly one double. Samples 10, 12 and 20 become "12 (10-20)" with the
    // default.
    QByteArray describe(const char *format = "%.0f") const
    {
        const auto text = [&](double value) {
            return QString::asprintf(format, value).toUtf8();
        };
        return text(median()) + " (" + text(quantile(0)) + "-" + text(quantile(1)) + ")";
    }

private:
    std::vector<double> m_values;
};

// Runs the work synchronously and keeps fractions of a millisecond. An exception from the work
// passes through and the time is lost, so work that can throw has to catch inside the callback.
double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// A PHP 8.2 site named after its folder.
Site phpSite(const QString &path)
{
    Site site;
    // Workers and sessions are looked up by this id, so every call makes a separate project, even
    // for the same path.
    site.id = QUuid::createUuid();
    site.name = QFileInfo(path).fileName();
    site.path = path;
    site.phpVersion = PhpVersion(8, 2);
    return site;
}

// The script's arguments are $1, $2, ...
bool runShell(const QString &script, const QStringList &arguments = {},
              const QMap<QString, QString> &environment = {})
{
    // With sh -c the first word after the script becomes $0. The extra "sh" takes that place, so
    // that the caller's first argument lands in $1. Only exit code 0 counts as success.
    return ProcessRunner::run(u"/bin/sh"_s, QStringList {u"-c"_s, script, u"sh"_s} + arguments,
                              environment)
               .exitCode
        == 0;
}

// Each 57 bytes of input become one line of 76 characters. 37748736 bytes make 50331648
// characters, plus about 662,000 line ends.
const QString flood = u"head -c 37748736 /dev/zero | base64 -w 76"_s; // about 50 MB of lines

// Times one worker from its start until the manager marks it as no longer running, so the time
// includes taking in the output and not just producing it. The same output is then sent through a
// plain pipe to show how long the producer needs by itself.
void workerFlood()
{
    ProjectWorkerManager workers;
    const QUuid project = QUuid::createUuid();
    StallMeter stall;
    PeakMemory::reset();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    const QUuid id
        = workers.startWorker(project, QDir::tempPath(), u"Vite"_s, u"/bin/sh"_s, {u"-c"_s, flood});
    // The manager gets the output and the end of the process through the event loop, so this wait
    // is also where the measured work happens.
    waitUntil([&] { return !workers.workers(project).first().isRunning; });
    const qint64 elapsed = clock.elapsed();
    // RUSAGE_SELF covers all threads of this process but not the shell and its children, so the
    // cost of making the output stays out of this figure.
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double worstGap = stall.stop();
    Q_UNUSED(id);

    QElapsedTimer reference;
    reference.start();
    // RUSAGE_CHILDREN grows only when a child has ended and been waited for. Taking the difference
    // around the blocking run leaves out what earlier children used, and the shell passes on the
    // time of the pipeline members it waited for.
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, flood + u" | cat > /dev/null"_s});
    const qint64 referenceElapsed = reference.elapsed();
    const double referenceCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("worker printing 50 MB: %lld ms, our CPU %.2f s, longest main-thread gap %.0f ms, "
                "peak memory %s, %lld lines kept\n",
                elapsed, cpu, worstGap, PeakMemory::current().constData(),
                qint64(workers.workers(project).first().logs.size()));
    std::printf(
        "  the same output into cat > /dev/null: %lld ms, CPU of the whole pipeline %.2f s\n",
        referenceElapsed, referenceCpu);
}

// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject
{
public:
    // Keeps a reference, so the counter variable must outlive this object.
    explicit PaintCounter(int &count)
        : m_count(count)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        // Passes the event on after counting, so the watched widget still paints.
        return QObject::eventFilter(watched, event);
    }

private:
    int &m_count;
};

// Ends a project's workers and waits until each end is recorded, so that no process outlives
// the manager.
void stopAndWait(ProjectWorkerManager &workers, const QUuid &projectId)
{
    workers.stopWorkers(projectId);
    waitUntil([&] {
        const QList<ProjectWorker> list = workers.workers(projectId);
        // exitCode is empty until the end of the process is recorded. A project without workers
        // passes at once, since all_of holds for an empty list.
        return std::all_of(list.begin(), list.end(),
                           [](const ProjectWorker &worker) { return worker.exitCode.has_value(); });
    });
}

// A worker that first fills its log and then keeps printing a few lines at a time, like a busy
// queue worker.
QString streamingWorker(const QString &name)
{
    // arg() replaces both %1 with the name and leaves %g for seq, which puts its number there:
    // "Vite 1 GET /build/assets/app.js ...". The loop prints 5 lines per pause of 20 ms, at most
    // about 250 lines a second, and never ends by itself, so the worker has to be stopped.
    return uR"(seq -f '%1 %g GET /build/assets/app.js 200 OK in 3 ms' 1 1000
while :; do seq -f '%1 %g processed job SendNewsletter' 1 5; sleep 0.02; done)"_s.arg(name);
}

// One redraw: the card takes a worker's new output into its four open rows and paints itself.
void streamingRows()
{
    // The window is declared after the managers and is therefore destroyed before them, taking the
    // card with it while the sessions object it refers to still exists.
    QTemporaryDir folder;
    ProjectWorkerManager workers;
    ProjectSessionManager sessions(workers, standInServices());
    const Site site = phpSite(folder.path());

    QWidget window;
    QElapsedTimer clock;
    bool measuring = false;
    Samples refreshes;
    Samples redraws;
    // The main thread's own CPU time per redraw: what the redraw costs when the CPU is free.
    double cpuAtStart = 0;
    Samples redrawCpu;
    // Each row is a title and its open log; all four are drawn again on every redraw.
    QList<QWidget *> rows;
    // Declared before the counter that refers to it, so it is destroyed after it.
    int logPaints = 0;
    PaintCounter counter(logPaints);
    // Connected before the card exists, so that it runs before the card's own handler.
    QObject::connect(&workers, &ProjectWorkerManager::activeWorkersChanged, &window, [&] {
        clock.start();
        cpuAtStart = threadCpuMs();
    });
    auto *card = new ProjectSessionView(sessions, site, &window);
    // Direct connections run in the order they were made, so this handler follows the card's own.
    // The first reading therefore holds the card's update, and the second adds the painting.
    QObject::connect(&workers, &ProjectWorkerManager::activeWorkersChanged, &window,
                     [&](const QUuid &projectId) {
                         // Signals from the setup and from the final stop are left out, so only
                         // redraws of the steady stream become samples.
                         if (!measuring || projectId != site.id)
                             return;
                         refreshes.add(double(clock.nsecsElapsed()) / 1e6);
                         // The card may have changed a single row. Marking all of them makes each
                         // sample a redraw of the four open rows.
                         for (QWidget *row : std::as_const(rows))
                             row->update();
                         // update() only posts an UpdateRequest to the window. Delivering it here
                         // makes the painting happen inside the timed section; otherwise it would
                         // come later, merged with other updates, and the clock would miss it.
                         QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
                         redraws.add(double(clock.nsecsElapsed()) / 1e6);
                         redrawCpu.add(threadCpuMs() - cpuAtStart);
                     });
    auto *layout = new QVBoxLayout(&window);
    // A fixed window: the offscreen platform warns on every size hint passed to it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(card);
    layout->addStretch();
    window.resize(720, 1200);
    window.show();

    for (const QString &name : {u"Vite"_s, u"Queue"_s, u"Scheduler"_s, u"Reverb"_s})
        workers.startWorker(site.id, folder.path(), name, u"/bin/sh"_s,
                            {u"-c"_s, streamingWorker(name)});
    // Waits until all four logs hold maxLogLines lines, so that each sample is taken with full
    // logs and not with ones still growing.
    waitUntil([&] {
        const QList<ProjectWorker> list = workers.workers(site.id);
        return std::all_of(list.begin(), list.end(), [](const ProjectWorker &worker) {
            return worker.logs.size() >= ProjectWorkerManager::maxLogLines;
        });
    });
    for (QToolButton *title : card->findChildren<QToolButton *>())
        if (title->isCheckable()) {
            // Checking the title opens the row's log.
            title->setChecked(true);
            rows.append(title);
        }
    for (QPlainTextEdit *log : card->findChildren<QPlainTextEdit *>()) {
        // A scroll area paints its content on its viewport, so both the update and the event
        // filter have to go there and not to the QPlainTextEdit itself.
        rows.append(log->viewport());
        log->viewport()->installEventFilter(&counter);
    }
    // Gives the newly opened rows time for layout and first paint before the samples start.
    runEventsFor(200);

    measuring = true;
    StallMeter stall;
    runEventsFor(3000);
    measuring = false;
    // Read before the workers are stopped, so the shutdown doesn't count as a gap.
    const double worstGap = stall.stop();
    stopAndWait(workers, site.id);
    // quantile() needs at least one sample, so the report can't be printed without a redraw.
    if (redraws.isEmpty()) {
        std::printf("four streaming rows: no output arrived\n");
        return;
    }
    std::printf("four streaming rows redraw (100 lines each, open): one redraw %s ms, p95 %.2f ms, "
                "main-thread CPU %s ms (p95 %.2f); the rows' update alone %s ms; %zu redraws in "
                "3 s, %d log paints, longest main-thread gap %.0f ms; target 5 ms\n",
                redraws.describe("%.2f").constData(), redraws.quantile(0.95),
                redrawCpu.describe("%.2f").constData(), redrawCpu.quantile(0.95),
                refreshes.describe("%.2f").constData(), redraws.count(), logPaints, worstGap);
}

// Times a start from the call until the project leaves startingProjects(). A start that fails also
// leaves that set, which is why the status text is printed beside the time.
void emptyStart()
{
    QTemporaryDir folder;
    ProjectWorkerManager workers;
    ProjectSessionManager sessions(workers, standInServices());
    const Site site = phpSite(folder.path());
    QFile artisan(folder.filePath(u"artisan"_s));
    artisan.open(QIODevice::WriteOnly);
    artisan.write("exec sleep 30\n");
    artisan.close();
    QDir().mkpath(folder.filePath(u"vendor"_s));
    // The temporary QFile is closed at the end of the statement and leaves an empty file. It has
    // to exist before start() is called.
    QFile(folder.filePath(u"vendor/autoload.php"_s)).open(QIODevice::WriteOnly);

    QElapsedTimer clock;
    clock.start();
    sessions.start(site, {false, true, false, false});
    waitUntil([&] { return !sessions.startingProjects().contains(site.id); });
    std::printf("session start with one worker and nothing to wait for: %lld ms (%s)\n",
                clock.elapsed(), qPrintable(sessions.statusText(site.id)));
    sessions.forceStopAllWorkers();
    stopAndWait(workers, site.id);
}

const ProjectTemplate &laravelTemplate()
{
    const QList<ProjectTemplate> &all = ProjectTemplate::all();
    // The template list must contain this package, because the result of find_if is dereferenced
    // without comparing it with end().
    return *std::find_if(all.begin(), all.end(), [](const ProjectTemplate &item) {
        return item.composerPackage == u"laravel/laravel"_s;
    });
}

// The creation of the Laravel template, and the same Composer command typed in a terminal, both
// against the offline fixture packages; then a Composer that prints about 100 MB on each stream.
void laravelCreation()
{
    const QString composer = u"/usr/bin/composer"_s;
    const QString php = u"/usr/bin/php8.2"_s;
    QTemporaryDir work;
    // The checks stop at the first failure, so the fixture is only installed when both programs
    // can be run.
    if (!QFileInfo(composer).isExecutable() || !QFileInfo(php).isExecutable()
        || !ComposerFixture::install(work.path())) {
        std::printf("Laravel creation: skipped (needs %s and %s)\n", qPrintable(composer),
                    qPrintable(php));
        return;
    }
    const QString parent = work.filePath(u"Sites"_s);
    QDir().mkpath(parent);
    // Shared by both lambdas, so that each project gets a folder that doesn't exist yet: hand1
    // fills the cache, then come app2, hand3, app4 and so on.
    int made = 0;
    const auto creation = [&](const QString &program) {
        const Site site = phpSite(parent + u"/app%1"_s.arg(++made));
        ProjectCreationTools tools;
        tools.phpExecutable = php;
        tools.composer = program;
        ProjectCreationHandle handle;
        return elapsedMs([&] {
            // A failure is caught inside the timed work, so it is printed and the remaining rounds
            // still run.
            try {
                ProjectCreator::create(laravelTemplate(), site, handle, tools);
            } catch (const std::exception &error) {
                std::printf("  the creation failed: %s\n", error.what());
            }
        });
    };
    const auto byHand = [&](const QString &program) {
        const QString target = parent + u"/hand%1"_s.arg(++made);
        return elapsedMs([&] {
            // The program and the target travel as $1 and $2 in quotes, so spaces in a path need
            // no escaping. Both streams go to /dev/null, so no time is spent on reading them.
            if (!runShell(u"\"$1\" create-project --prefer-dist --no-interaction laravel/laravel "
                          "\"$2\" >/dev/null 2>&1"_s,
                          {program, target}, {{u"COMPOSER_ALLOW_SUPERUSER"_s, u"1"_s}}))
                std::printf("  composer create-project by hand failed\n");
        });
    };

    byHand(composer); // fills Composer's cache
    Samples created;
    Samples typed;
    // The two kinds take turns, so a change in the machine's load meets both. With a median of
    // 1000 ms by hand the target is 1300 ms.
    for (int round = 0; round < 5; ++round) {
        created.add(creation(composer));
        typed.add(byHand(composer));
    }
    std::printf("Laravel creation: %s ms; composer create-project by hand: %s ms; "
                "target 1.1 x hand + 200 ms = %.0f ms\n",
                created.describe().constData(), typed.describe().constData(),
                1.1 * typed.median() + 200);

    // About 100 MB of lines on each stream while the project is made.
    const QString loud = work.filePath(u"printing-composer"_s);
    // Each head makes about 100 MB of lines, and the one for stderr runs in the background so that
    // both streams flow together. A reader that drained only one would let the other pipe fill up
    // and block the script. After wait, exec replaces the shell with Composer, so the caller sees
    // Composer's exit code.
    TestFiles::write(loud,
                     u"#!/bin/sh\n"
                     "head -c 74025972 /dev/zero | base64 -w 76 >&2 &\n"
                     "head -c 74025972 /dev/zero | base64 -w 76\n"
                     "wait\n"
                     "exec %1 \"$@\"\n"_s.arg(composer)
                         .toUtf8());
    // The script is started by its path, so it needs the execute bit.
    QFile::setPermissions(loud, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PeakMemory::reset();
    // Read straight after the reset, as the baseline for the peak read after the creation.
    const QByteArray before = PeakMemory::current();
    const double loudCreation = creation(loud);
    const QByteArray peak = PeakMemory::current();
    std::printf("Laravel creation while Composer prints 100 MB on stdout and on stderr: %.0f ms, "
                "peak memory %s (%s before); by hand into /dev/null: %.0f ms\n",
                loudCreation, peak.constData(), before.constData(), byHand(loud));
}

void healthScan()
{
    QTemporaryDir folder;
    const QString logs = folder.filePath(u"logs"_s);
    QDir().mkpath(logs);
    // Sparse: two gigabytes long without taking the disk, with real lines at the end.
    QFile log(logs + u"/php8.2-fpm-error.log"_s);
    log.open(QIODevice::WriteOnly);
    // 2LL makes the product 64-bit: 2147483648 is one more than a 32-bit int can hold. resize()
    // doesn't move the write position, so the seek is needed to put the lines after the hole
    // instead of at the start.
    log.resize(2LL * 1024 * 1024 * 1024);
    log.seek(log.size());
    for (int line = 0; line < 1000; ++line)
        log.write("[13-Dec-2026 20:00:00] PHP Warning:  something went wrong in file.php\n");
    log.close();
    const Site site = phpSite(folder.filePath(u"project"_s));
    QDir().mkpath(site.path);
    QElapsedTimer clock;
    clock.start();
    const ProjectHealth health = ProjectHealthScanner::scanNow(site, logs);
    // Stored before the clock is restarted for tail.
    const qint64 scan = clock.elapsed();
    clock.restart();
    ProcessRunner::run(u"/usr/bin/tail"_s, {u"-n"_s, u"5"_s, logs + u"/php8.2-fpm-error.log"_s});
    std::printf("health scan beside a 2 GB error log: %lld ms (%lld errors); tail -n 5: %lld ms\n",
                scan, qint64(health.phpErrors.size()), clock.elapsed());
}

// A Laravel project in git whose ignored node_modules holds 300,000 files.
void nodeModulesScan()
{
    // Compares scans with du on a large tree, and then repeats both on the same project with the
    // tree moved away, which shows what the rest of the scan costs.
    QTemporaryDir folder;
    const Site site = phpSite(folder.filePath(u"shop"_s));
    const QString modules = site.path + u"/node_modules"_s;
    QDir().mkpath(modules);
    TestFiles::write(site.path + u"/composer.json"_s,
                     "{\"require\": {\"laravel/framework\": \"^11\"}}\n");
    TestFiles::write(site.path + u"/.env"_s, "DB_CONNECTION=sqlite\n");
    // Must exist before git add -A, which would otherwise put all 300,000 files into the commit.
    TestFiles::write(site.path + u"/.gitignore"_s, "/node_modules\n");
    const double made = elapsedMs([&] {
        // 3,000 packages of 100 files; empty files, since du's cost is one look at each entry.
        for (int package = 0; package < 3000; ++package) {
            const QByteArray dir
                = QFile::encodeName(modules) + "/package-" + QByteArray::number(package);
            ::mkdir(dir.constData(), 0755);
            for (int file = 0; file < 100; ++file) {
                const QByteArray path = dir + "/file-" + QByteArray::number(file) + ".js";
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
    // The identity is given on the command line, so the commit works without a git configuration
    // for the user.
    if (!runShell(u"cd \"$1\" && git init -q && git add -A && git -c user.name=bench "
                  "-c user.email=bench@localhost commit -qm start"_s,
                  {site.path}))
        std::printf("  git init failed\n");

    // No folder is made at this path, so the scan has no PHP error log to read.
    const QString emptyLogs = folder.filePath(u"logs"_s);
    ProcessRunner::run(u"/usr/bin/du"_s, {u"-sh"_s, site.path}); // the same warm cache for both
    Samples scans;
    Samples du;
    // Each scan against the du beside it, which met the same load.
    Samples extra;
    QString usage;
    for (int round = 0; round < 7; ++round) {
        scans.add(
            elapsedMs([&] { usage = ProjectHealthScanner::scanNow(site, emptyLogs).diskUsage; }));
        du.add(elapsedMs([&] { ProcessRunner::run(u"/usr/bin/du"_s, {u"-sh"_s, site.path}); }));
        // The difference is taken per round, and its median can differ from the difference of the
        // two medians. A scan of 480 ms beside a du of 430 ms adds 50, printed as +50.
        extra.add(scans.last() - du.last());
    }
    // The rest of the scan (git, the files it reads) on the same project without node_modules.
    const QString aside = folder.filePath(u"node_modules-aside"_s);
    // A rename inside one temporary folder moves the tree without touching its files, and the new
    // place lies outside site.path, so du no longer counts it.
    QDir().rename(modules, aside);
    Samples smallScans;
    Samples smallDu;
    for (int round = 0; round < 7; ++round) {
        smallScans.add(elapsedMs([&] { ProjectHealthScanner::scanNow(site, emptyLogs); }));
        smallDu.add(elapsedMs([&] {
            ProcessRunner::run(u"/usr/bin/du"_s, {u"-sh"_s, site.path});
        }));
    }
    // Removed explicitly instead of by the destructor, so that the time can be printed.
    const double removed = elapsedMs([&] { folder.remove(); });
    std::printf("health scan of a project with a 300,000-file node_modules (%s, in git): %s ms; "
                "du -sh: %s ms; the scan past the du beside it: %s ms, target 100 ms (files made "
                "in %.1f s, removed in %.1f s)\n",
                qPrintable(usage), scans.describe().constData(), du.describe().constData(),
                extra.describe("%+.0f").constData(), made / 1000, removed / 1000);
    std::printf("  the same project without node_modules: scan %s ms, du -sh %s ms\n",
                smallScans.describe().constData(), smallDu.describe().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks the platform plugin while QApplication is constructed, so the variable must be set
    // before. A value from the caller is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Names on the command line run only those parts.
    const QStringList only = app.arguments().mid(1);
    const std::pair<QString, void (*)()> parts[] = {
        {u"flood"_s, workerFlood}, {u"rows"_s, streamingRows},
        {u"start"_s, emptyStart},  {u"creation"_s, laravelCreation},
        {u"log"_s, healthScan},    {u"node_modules"_s, nodeModulesScan},
    };
    // Parts run in the order of the table, whatever the order of the arguments. A name that isn't
    // in the table selects nothing.
    for (const auto &[name, part] : parts)
        if (only.isEmpty() || only.contains(name))
            part();
    return 0;
}
