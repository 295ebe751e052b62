// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/sqlitedatabase.h"

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>

// The thread that owns the browser's SQLite connection: every statement on it runs there, one
// job after another in the order they were posted, so that no statement ever holds up the main
// thread. A job's stop token (or the worker's end) interrupts the statement it runs.
class SqliteWorker final
{
public:
    SqliteWorker();
    // Interrupts the running job, lets the queued ones see their stop, closes the connection.
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker &) = delete;
    SqliteWorker &operator=(const SqliteWorker &) = delete;

    // Runs job(database, stop) on the worker. The future always receives the job's result: a job
    // that sees its stop requested returns early with what it has. A job that opens or closes the
    // connection must not be `interruptible` (it then sees only the stop of its own token).
    template<typename Job>
    auto post(Job job, std::stop_token stop = {}, bool interruptible = true)
        -> QFuture<std::invoke_result_t<Job, SqliteDatabase &, const std::stop_token &>>
    {
        using Result = std::invoke_result_t<Job, SqliteDatabase &, const std::stop_token &>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        enqueue(
            [this, promise, job = std::move(job), stop = std::move(stop), interruptible]() mutable {
                if (interruptible) {
                    runInterruptible(stop, [&](const std::stop_token &jobStop) {
                        promise->addResult(job(m_database, jobStop));
                    });
                } else {
                    promise->addResult(job(m_database, stop));
                }
                promise->finish();
            });
        return future;
    }

    // Closes the connection once the jobs posted before have run.
    void close();

private:
    void enqueue(std::function<void()> task);
    void runInterruptible(const std::stop_token &stop,
                          const std::function<void(const std::stop_token &)> &body);
    void loop();

    SqliteDatabase m_database;
    std::stop_source m_shutdown;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    std::thread m_thread;
};
