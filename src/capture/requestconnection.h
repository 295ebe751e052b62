// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/connectionwatcher.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

// What one listener (the dump server, the webhook receiver) makes of the bytes of one
// connection: when a request is complete, what it files and what the client is told.
class RequestExchange
{
public:
    enum class Step {
        more, // wait for more bytes (or the end of the stream, or silence)
        complete, // handle what has arrived
        tooLarge, // refuse it
    };

    virtual ~RequestExchange() = default;
    virtual Step append(const char *data, qsizetype size) = 0;
    // The request has begun with a head that is not complete yet: it must be by the head
    // deadline.
    virtual bool awaitsHead() const = 0;
    // What a request that missed its deadline is told; nothing closes it without a word.
    virtual QByteArray lateReply() const = 0;
    virtual QByteArray tooLargeReply() const = 0;
    // The request is over (complete, ended by the client, fallen silent or cut short by a stop):
    // files what it carried and gives the reply, or nothing for none.
    virtual QByteArray finish() = 0;
    // The reply of finish() has gone out; the connection has not ended yet.
    virtual void answered() { }
    // The client sends one message after another over a connection it keeps open, each handled
    // as it arrives: neither silence nor the request deadline ends it, only the client, a stop
    // or a day without a word.
    virtual bool keepsConnection() const { return false; }
};

// The time limits of a request on its connection.
struct RequestTiming
{
    // Silent for this long, a client has sent its whole request.
    std::chrono::milliseconds silence;
    // The head must have arrived this long after the connection was taken, the whole request
    // after `request`; a request that misses either is answered with the late reply.
    std::chrono::milliseconds head;
    std::chrono::milliseconds request;
};

// One request and its reply on a connection the watcher serves: the bytes are read as they come,
// so a client that sends slowly holds no thread, and its deadlines are kept by the watcher.
// A refused oversized request is read on for a short while after the reply, so that the client,
// which may still be sending, sees the reply rather than a reset connection.
class RequestConnection final : public ConnectionWatcher::Connection
{
public:
    using Clock = ConnectionWatcher::Clock;
    using Next = ConnectionWatcher::Next;

    struct Limits
    {
        RequestTiming timing;
        // The largest single read; a reader may count reads.
        qsizetype readSize;
        // How much a refused client may still send before it is cut off.
        qint64 drainLimit;
        // Whether a stop of the listener ends the request with what has arrived, rather than
        // letting it run on.
        bool finishOnStop;
    };

    RequestConnection(int fd, std::unique_ptr<RequestExchange> exchange, const Limits &limits);

    Next serve() override;
    Next expire() override;
    Next stopped() override;
    Clock::time_point deadline() const override;

private:
    enum class Read {
        waiting, // all that has arrived is read
        ended, // the stream has ended, or failed
        stopped, // `piece` asked to stop
    };

    bool isLate(Clock::time_point now) const;
    // Reads what has arrived, handing each piece read to `piece` until it asks to stop.
    Read readArrived(const std::function<bool(const char *data, qsizetype size)> &piece);
    // Sends the reply, if there is one, and ends the connection.
    Next answer(const QByteArray &reply);
    // Ends the request with what has arrived.
    Next finish();
    Next drain();

    const std::unique_ptr<RequestExchange> m_exchange;
    const Limits m_limits;
    const Clock::time_point m_headDeadline;
    const Clock::time_point m_requestDeadline;
    Clock::time_point m_lastInput;
    // After a refusal: the bytes still read and dropped, and until when.
    bool m_draining = false;
    qint64 m_drained = 0;
    Clock::time_point m_drainDeadline;
};
