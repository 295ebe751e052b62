// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/sqlitedatabase.h"

#include "databases/browser/jobthread.h"

#include <QFuture>

#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

// The thread that owns the browser's SQLite connection: every statement on it runs there, one
// job after another in the order they were posted, so that no statement ever holds up the main
// thread. A job's stop token (or the worker's end) interrupts the statement it runs.
class SqliteWorker final
{
public:
    SqliteWorker() = default;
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
        return m_jobs.run(
            [this, job = std::move(job), stop = std::move(stop), interruptible]() mutable {
                if (!interruptible)
                    return job(m_database, stop);
                std::optional<Result> result;
                runInterruptible(stop, [&](const std::stop_token &jobStop) {
                    result.emplace(job(m_database, jobStop));
                });
                return std::move(*result);
            });
    }

    // Closes the connection once the jobs posted before have run.
    void close();

private:
    void runInterruptible(const std::stop_token &stop,
                          const std::function<void(const std::stop_token &)> &body);

    SqliteDatabase m_database;
    std::stop_source m_shutdown;
    // Last: it ends (running what is queued) before the connection goes.
    JobThread m_jobs;
};
