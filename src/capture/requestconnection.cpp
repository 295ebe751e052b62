// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/requestconnection.h"

#include "capture/replysocket.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/socket.h>

namespace {

// A refused client gets this long after each piece it still sends, and this long in all, to see
// the reply.
constexpr std::chrono::milliseconds drainSilence {500};
constexpr std::chrono::milliseconds drainTime {5000};
// A connection kept open for one message after another ends after this long without one.
constexpr std::chrono::hours keptConnectionIdle {24};

// Each pool thread reads into a buffer of its own, as large as the largest read asked of it.
char *readBuffer(qsizetype size)
{
    thread_local std::vector<char> buffer;
    if (buffer.size() < size_t(size))
        buffer.resize(size_t(size));
    return buffer.data();
}

} // namespace

RequestConnection::RequestConnection(int fd, std::unique_ptr<RequestExchange> exchange,
                                     const Limits &limits)
    : Connection(fd)
    , m_exchange(std::move(exchange))
    , m_limits(limits)
    , m_headDeadline(Clock::now() + limits.timing.head)
    , m_requestDeadline(Clock::now() + limits.timing.request)
    , m_lastInput(Clock::now())
{ }

ConnectionWatcher::Next RequestConnection::serve()
{
    if (m_draining)
        return drain();
    // Before reading, so that a client that keeps sending is cut off too.
    if (isLate(Clock::now()))
        return answer(m_exchange->lateReply());
    RequestExchange::Step step = RequestExchange::Step::more;
    const Read read = readArrived([&](const char *data, qsizetype size) {
        step = m_exchange->append(data, size);
        return step != RequestExchange::Step::more;
    });
    // The end of the stream, or an error: what has arrived is the request.
    if (read == Read::ended || step == RequestExchange::Step::complete)
        return finish();
    if (step == RequestExchange::Step::tooLarge) {
        ReplySocket::sendReply(fd(), m_exchange->tooLargeReply());
        ::shutdown(fd(), SHUT_WR);
        m_draining = true;
        m_drainDeadline = Clock::now() + drainTime;
        return drain();
    }
    return Next::watch;
}

ConnectionWatcher::Next RequestConnection::expire()
{
    if (m_draining)
        return Next::close;
    if (isLate(Clock::now()))
        return answer(m_exchange->lateReply());
    // Silent: what has arrived is the whole request.
    return finish();
}

ConnectionWatcher::Next RequestConnection::stopped()
{
    if (!m_limits.finishOnStop)
        return Next::watch;
    if (m_draining)
        return Next::close;
    return finish();
}

ConnectionWatcher::Clock::time_point RequestConnection::deadline() const
{
    if (m_draining)
        return std::min(m_lastInput + drainSilence, m_drainDeadline);
    if (m_exchange->keepsConnection())
        return m_lastInput + keptConnectionIdle;
    Clock::time_point due = std::min(m_lastInput + m_limits.timing.silence, m_requestDeadline);
    if (m_exchange->awaitsHead())
        due = std::min(due, m_headDeadline);
    return due;
}

bool RequestConnection::isLate(Clock::time_point now) const
{
    if (m_exchange->keepsConnection())
        return false;
    return now >= m_requestDeadline || (m_exchange->awaitsHead() && now >= m_headDeadline);
}

ConnectionWatcher::Next RequestConnection::answer(const QByteArray &reply)
{
    if (!reply.isEmpty()) {
        ReplySocket::sendReply(fd(), reply);
        ReplySocket::endAfterReply(fd(), m_limits.drainLimit);
    }
    return Next::close;
}

ConnectionWatcher::Next RequestConnection::finish()
{
    const QByteArray reply = m_exchange->finish();
    if (!reply.isEmpty())
        ReplySocket::sendReply(fd(), reply);
    // Before the connection ends: a client that sends its next request once this one has ended
    // finds this one filed first.
    m_exchange->answered();
    if (!reply.isEmpty())
        ReplySocket::endAfterReply(fd(), m_limits.drainLimit);
    return Next::close;
}

ConnectionWatcher::Next RequestConnection::drain()
{
    const Read read = readArrived([this](const char *, qsizetype size) {
        m_drained += size;
        return m_drained >= m_limits.drainLimit;
    });
    if (read != Read::waiting || Clock::now() >= m_drainDeadline)
        return Next::close;
    return Next::watch;
}

RequestConnection::Read
RequestConnection::readArrived(const std::function<bool(const char *, qsizetype)> &piece)
{
    char *const buffer = readBuffer(m_limits.readSize);
    // A bounded number of reads, so that one busy client cannot hold a pool thread; the rest is
    // read when the watcher sees it.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::recv(fd(), buffer, size_t(m_limits.readSize), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::waiting;
        if (n <= 0)
            return Read::ended;
        m_lastInput = Clock::now();
        if (piece(buffer, n))
            return Read::stopped;
        // All that had arrived is read: the rest is read once the watcher sees more. Reading on
        // at once would take each piece as it trickles in, and a reader that counts reads would
        // count many small ones.
        if (n < m_limits.readSize)
            return Read::waiting;
    }
    return Read::waiting;
}
