// SPDX-License-Identifier: GPL-3.0-or-later
// Project workers under a flood of output, a session start with nothing to wait for, and a
// health scan beside a huge error log.
#include "core/processrunner.h"
#include "peakmemory.h"
#include "projects/projecthealthscanner.h"
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "stallmeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

const QString flood = u"head -c 37748736 /dev/zero | base64 -w 76"_s; // about 50 MB of lines

void workerFlood()
{
    ProjectWorkerManager workers;
    const QUuid project = QUuid::createUuid();
    StallMeter stall;
    PeakMemory::reset();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    const QUuid id = workers.startWorker(project, QDir::tempPath(), u"Vite"_s, u"/bin/sh"_s,
                                         {u"-c"_s, flood});
    waitUntil([&] { return !workers.workers(project).first().isRunning; });
    const qint64 elapsed = clock.elapsed();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double worstGap = stall.stop();
    Q_UNUSED(id);

    QElapsedTimer reference;
    reference.start();
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, flood + u" | cat > /dev/null"_s});
    const qint64 referenceElapsed = reference.elapsed();
    const double referenceCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("worker printing 50 MB: %lld ms, our CPU %.2f s, longest main-thread gap %.0f ms, "
                "peak memory %s, %lld lines kept\n",
                elapsed, cpu, worstGap, PeakMemory::current().constData(),
                qint64(workers.workers(project).first().logs.size()));
    std::printf("  the same output into cat > /dev/null: %lld ms, CPU of the whole pipeline %.2f s\n",
                referenceElapsed, referenceCpu);
}

void emptyStart()
{
    QTemporaryDir folder;
    ProjectWorkerManager workers;
    ProjectSessionServices services;
    services.phpExecutable = [](PhpVersion) { return std::optional(u"/bin/sh"_s); };
    services.nodeExecutable = [](bool) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    services.declaredServices = [](const QString &) { return QStringList(); };
    services.startSharedServices = [] { };
    services.isProvisioning = [] { return false; };
    services.provisioningError = [] { return std::optional<QString>(); };
    services.refreshDatabases = []() -> QCoro::Task<void> { co_return; };
    services.isDatabaseInstalled = [](DatabaseKind) { return true; };
    services.isDatabaseRunning = [](DatabaseKind) { return true; };
    services.databasePort = [](DatabaseKind) { return std::optional<qint64>(); };
    services.launchDatabase = [](DatabaseKind) -> QCoro::Task<void> { co_return; };
    services.prepareSiteWeb = [](Site) -> QCoro::Task<void> { co_return; };
    services.isWebReady = [](PhpVersion) { return true; };
    services.phpScanDirectories = [](PhpVersion) { return QStringList(); };
    services.webPorts = [] { return std::pair<qint64, qint64>(8080, 8443); };
    services.portConflict = [](int, QString) { return std::optional<QString>(); };
    ProjectSessionManager sessions(workers, services);
    Site site;
    site.id = QUuid::createUuid();
    site.path = folder.path();
    site.phpVersion = PhpVersion(8, 2);
    QFile artisan(folder.filePath(u"artisan"_s));
    artisan.open(QIODevice::WriteOnly);
    artisan.write("exec sleep 30\n");
    artisan.close();
    QDir().mkpath(folder.filePath(u"vendor"_s));
    QFile(folder.filePath(u"vendor/autoload.php"_s)).open(QIODevice::WriteOnly);

    QElapsedTimer clock;
    clock.start();
    sessions.start(site, {false, true, false, false});
    waitUntil([&] { return !sessions.startingProjects().contains(site.id); });
    std::printf("session start with one worker and nothing to wait for: %lld ms (%s)\n",
                clock.elapsed(), qPrintable(sessions.statusText(site.id)));
    sessions.forceStopAllWorkers();
}

void healthScan()
{
    QTemporaryDir folder;
    const QString logs = folder.filePath(u"logs"_s);
    QDir().mkpath(logs);
    // Sparse: two gigabytes long without taking the disk, with real lines at the end.
    QFile log(logs + u"/php8.2-fpm-error.log"_s);
    log.open(QIODevice::WriteOnly);
    log.resize(2LL * 1024 * 1024 * 1024);
    log.seek(log.size());
    for (int line = 0; line < 1000; ++line)
        log.write("[13-Dec-2026 20:00:00] PHP Warning:  something went wrong in file.php\n");
    log.close();
    Site site;
    site.name = u"shop"_s;
    site.path = folder.filePath(u"project"_s);
    site.phpVersion = PhpVersion(8, 2);
    QDir().mkpath(site.path);
    QElapsedTimer clock;
    clock.start();
    const ProjectHealth health = ProjectHealthScanner::scanNow(site, logs);
    const qint64 scan = clock.elapsed();
    clock.restart();
    ProcessRunner::run(u"/usr/bin/tail"_s, {u"-n"_s, u"5"_s, logs + u"/php8.2-fpm-error.log"_s});
    std::printf("health scan beside a 2 GB error log: %lld ms (%lld errors); tail -n 5: %lld ms\n",
                scan, qint64(health.phpErrors.size()), clock.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    workerFlood();
    emptyStart();
    healthScan();
    return 0;
}
