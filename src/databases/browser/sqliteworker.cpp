// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/sqliteworker.h"

#include <optional>

namespace {

// Often enough that a stop between two interrupt-checking points is noticed within milliseconds.
constexpr int progressInstructions = 1000;

int stopRequested(void *token)
{
    return static_cast<const std::stop_token *>(token)->stop_requested() ? 1 : 0;
}

} // namespace

SqliteWorker::~SqliteWorker()
{
    m_shutdown.request_stop();
    close();
}

void SqliteWorker::close()
{
    // Not interruptible: nothing may interrupt a handle while it is being closed.
    m_jobs.enqueue([this] { m_database.close(); });
}

void SqliteWorker::runInterruptible(const std::stop_token &stop,
                                    const std::function<void(const std::stop_token &)> &body)
{
    // Either the job's own stop or the worker's end stops the job. The interrupt reaches a
    // statement that is running; the progress handler one that starts just after the request.
    std::stop_source combined;
    const std::stop_token token = combined.get_token();
    std::optional<std::stop_callback<std::function<void()>>> onInterrupt;
    onInterrupt.emplace(token, std::function<void()>([this] { m_database.interrupt(); }));
    const auto forward = [&combined] {
        combined.request_stop();
    };
    const std::stop_callback onJobStop(stop, forward);
    const std::stop_callback onShutdown(m_shutdown.get_token(), forward);
    m_database.setProgressHandler(progressInstructions, &stopRequested,
                                  const_cast<std::stop_token *>(&token));
    body(token);
    m_database.setProgressHandler(0, nullptr, nullptr);
    // Ends before the next job may close the connection (waits for a callback under way).
    onInterrupt.reset();
}
