// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serversession.h"

#include "databases/browser/mariadbsession.h"
#include "databases/browser/postgressession.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace {

// How long a cancelled statement may take to end before the request is sent again: a request
// that reached the server before the statement did finds nothing to stop.
constexpr std::chrono::milliseconds retryAfter(250);

// How often a wait looks at its stop.
constexpr std::chrono::milliseconds pollSlice(50);

} // namespace

// Polls in slices so that a stop is noticed between them: 120 ms left is waited as about 50, 50
// and 20. A timeout, a stop and a failed poll all give 0. The result may also be POLLERR or
// POLLHUP, which poll reports unasked.
short waitForSocket(int socket, short events, std::chrono::steady_clock::time_point deadline,
                    const std::stop_token &stop)
{
    using namespace std::chrono;
    pollfd watched {socket, events, 0};
    while (!stop.stop_requested()) {
        // The cast drops fractions, so less than a millisecond left counts as expired instead of
        // spinning on zero-length polls.
        const milliseconds left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return 0;
        const int ready = ::poll(&watched, 1, int(std::min(left, pollSlice).count()));
        if (ready > 0)
            return watched.revents;
        if (ready < 0 && errno != EINTR)
            return 0;
    }
    return 0;
}

std::unique_ptr<ServerSession> ServerSession::create(DatabaseEngineType engine,
                                                     StatementWatch &watch)
{
    if (engine == DatabaseEngineType::postgresql)
        return std::make_unique<PostgresSession>(watch);
    return std::make_unique<MariaDbSession>(watch);
}

ServerRows ServerSession::runReadOnly(const QString &statement, qsizetype byteBudget,
                                     std::optional<ReadOnlyRefusal> &refusal)
{
    refusal = beginReadOnly(statement);
    if (refusal)
        return {};
    // A failed run reports its error in the rows, so the transaction is ended either way.
    ServerRows rows = run(statement, {false, true, byteBudget});
    endReadOnly();
    return rows;
}

// Each statement gets a full limit of its own, but m_cancelWanted is kept: a stop asked for
// between two statements of a job cancels the next at once.
void StatementWatch::statementStarted(std::shared_ptr<ServerCanceller> canceller)
{
    {
        const std::lock_guard lock(m_mutex);
        m_running = true;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_canceller = std::move(canceller);
    }
    m_changed.notify_all();
}

void StatementWatch::statementEnded()
{
    {
        const std::lock_guard lock(m_mutex);
        m_running = false;
        m_canceller.reset();
    }
    m_changed.notify_all();
}

void StatementWatch::startJob()
{
    const std::lock_guard lock(m_mutex);
    m_cancelWanted = false;
    m_timedOut = false;
}

bool StatementWatch::timedOut() const
{
    const std::lock_guard lock(m_mutex);
    return m_timedOut;
}

void StatementWatch::requestCancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_cancelWanted = true;
    }
    m_changed.notify_all();
}

// Sleeps until a statement runs, then until it ends, is to be cancelled or passes its deadline.
// The mutex guards all the state and is released during waits and while cancelling.
void StatementWatch::watch(const std::stop_token &quit)
{
    std::unique_lock lock(m_mutex);
    while (!quit.stop_requested()) {
        if (!m_running) {
            m_changed.wait(lock, quit, [this] { return m_running; });
            continue;
        }
        if (!m_cancelWanted && std::chrono::steady_clock::now() < m_deadline) {
            // Copied because the wait releases the mutex, and statementStarted may then change
            // m_deadline; the loop checks the new one.
            const auto deadline = m_deadline;
            m_changed.wait_until(lock, quit, deadline,
                                 [this] { return !m_running || m_cancelWanted; });
            continue;
        }
        if (!m_cancelWanted)
            m_timedOut = true;
        // This copy keeps the canceller alive if statementEnded drops the member while the
        // blocking cancel runs unlocked.
        const std::shared_ptr<ServerCanceller> canceller = m_canceller;
        lock.unlock();
        if (canceller)
            canceller->cancel();
        lock.lock();
        // If the statement still runs after this wait, the loop finds the same condition and
        // cancels again.
        m_changed.wait_for(lock, quit, retryAfter, [this] { return !m_running; });
    }
}
