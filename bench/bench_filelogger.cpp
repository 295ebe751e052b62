// SPDX-License-Identifier: GPL-3.0-or-later
// Caller-side cost of FileLogger::log: 100,000 lines from 4 threads, each call
// timed on its own. The files are written by the logger's thread; the figure
// here is what a caller (the main thread included) pays per line.
#include "core/filelogger.h"
#include "core/livelog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    LiveLog liveLog;
    int mirrorBatches = 0;
    // With `app` as its context the lambda runs on the main thread whichever thread emits the
    // signal, so the counter needs no lock.
    QObject::connect(&liveLog, &LiveLog::messagesChanged, &app, [&] { ++mirrorBatches; });

    constexpr int threads = 4;
    constexpr int linesPerThread = 25000;
    // One vector per thread, all made before the threads start: each worker writes only to its
    // own, without a lock that would disturb the timings.
    std::vector<std::vector<double>> costs(threads);
    QElapsedTimer wall;
    {
        FileLogger::Options options;
        options.primaryFile = dir.filePath(QStringLiteral("config/calvora_debug.log"));
        options.secondaryFile = dir.filePath(QStringLiteral("logs/calvora_debug.log"));
        // The logger holds a pointer to the live log, which is declared outside this block and so
        // outlives it.
        options.liveLog = &liveLog;
        options.writeStandardOutput = false; // keep the terminal readable
        FileLogger logger(options);

        wall.start();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // `t` is captured by value because the loop changes it while the workers run.
            workers.emplace_back([&, t] {
                std::vector<double> &mine = costs[size_t(t)];
                mine.reserve(linesPerThread);
                // Built once before the loop, so that formatting the text does not count as
                // logging.
                const QString text
                    = QStringLiteral("worker %1 reporting a typical debug line of moderate length")
                          .arg(t);
                for (int i = 0; i < linesPerThread; ++i) {
                    // The two clock reads enclose the call alone; storing the result falls outside
                    // them.
                    const auto before = std::chrono::steady_clock::now();
                    logger.log(text);
                    const auto after = std::chrono::steady_clock::now();
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(after - before).count());
                }
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        // Taken before flush(), so the gap between the two times is the backlog the callers left
        // to the logger's thread.
        const qint64 callersDone = wall.elapsed();
        logger.flush();
        const qint64 filesDone = wall.elapsed();
        // The main thread was blocked in join() until now. Signals queued for it meanwhile are
        // delivered here, or the batch count below would miss them.
        QCoreApplication::processEvents();

        std::vector<double> all;
        for (const auto &c : costs)
            all.insert(all.end(), c.begin(), c.end());
        std::sort(all.begin(), all.end());
        // The value at a fraction of the sorted costs, rounded down to an index: of 100,000
        // entries, 0.99 gives 98,999.01, so entry 98,999. Needs a sorted vector that is not empty.
        auto at = [&](double q) {
            return all[size_t(q * double(all.size() - 1))];
        };
        std::printf("FileLogger::log, %d lines from %d threads\n", threads * linesPerThread,
                    threads);
        std::printf("  caller cost per line: median %.2f us, p90 %.2f us, p99 %.2f us, max %.1f us "
                    "(target: median < 5 us)\n",
                    at(0.5), at(0.9), at(0.99), all.back());
        std::printf("  all callers done after %lld ms, both files complete after %lld ms\n",
                    static_cast<long long>(callersDone), static_cast<long long>(filesDone));
        std::printf("  live log: %d main-thread batches for %d lines, %lld entries kept\n",
                    mirrorBatches, threads * linesPerThread,
                    static_cast<long long>(liveLog.messages().size()));
    }
    return 0;
}
