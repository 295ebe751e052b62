// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/socketserverstate.h"

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Serves the connections of one start of a loopback listener (mail catcher, dump server, webhook
// receiver) with a fixed set of threads, however many clients there are and however slowly they
// send: one thread waits for new connections and deals them out among a few watching threads,
// each of which watches its share of the open connections for input and for their deadlines, and
// a small pool does what input or a passed deadline calls for, one piece of work per connection
// at a time, so a connection's input is handled in the order it came. A slow or silent client
// costs a descriptor and its state, never a thread.
//
// Connections beyond a cap are refused. When the listener stops (its accept loop ends), each
// connection is asked what it does about it; the watcher's threads end once every connection
// has been closed. A connection may wait for something other than its client (the mail catcher
// for the disk) without holding a thread: it is parked until its protocol resumes it. A protocol
// whose pieces of work are mostly tiny (a command and its reply) may do them on the watching
// thread itself: a hand-off to the pool costs a wake-up of another thread for each of them. Such
// a protocol with many busy clients asks for more than one watching thread: a single one would
// be busy most of the time, and every reply would wait its turn behind the others.
//
// A connection stays registered with its watching thread from its start to its end, and is told
// of input only as it comes (edge-triggered). A piece of work that read until the socket had
// nothing more (readAll()) ends without a word to the watching thread, on whatever thread it
// ran: input that came while it ran was noted, and brings the connection back to the watching
// thread, which looks at the socket once more. Every other end of a piece of work goes through
// the watching thread, which looks at the socket before it waits for more.
class ConnectionWatcher final
{
    // One watching thread and the connections it has.
    struct Share;

public:
    using Clock = std::chrono::steady_clock;
    // `park`: neither read nor timed out nor closed until resume() is called. `pool`: only from
    // serveHere(), the input is for serve() on the pool.
    enum class Next { watch, close, park, pool };

    // One accepted connection and what its protocol keeps of it. Its calls come from the pool or
    // the watching thread, never two at once; the watcher closes the descriptor after a call
    // that gives `close`.
    class Connection : public std::enable_shared_from_this<Connection>
    {
    public:
        explicit Connection(int fd)
            : m_fd(fd)
        { }
        virtual ~Connection() = default;
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

        int fd() const { return m_fd; }
        // Input has arrived, or the peer has closed its side or gone.
        virtual Next serve() = 0;
        // The same, asked first on the watching thread, which every other connection waits for
        // meanwhile: only what takes a moment and never blocks (no waiting send or receive, no
        // large piece of work) may be done here, and `pool` hands the rest to serve().
        virtual Next serveHere() { return Next::pool; }
        // deadline() has passed without input.
        virtual Next expire() = 0;
        // The listener has stopped while the connection waits for input; asked once. By default
        // the connection is closed without a word.
        virtual Next stopped() { return Next::close; }
        // What it was parked for has happened (resume()), and it has work in hand
        // (resumesWithWork()).
        virtual Next resumed() { return Next::close; }
        // Asked once resumed: whether resumed() is to run now, or the connection waits for its
        // client's input like any other.
        virtual bool resumesWithWork() const { return true; }
        // When expire() is due; read after every call above.
        virtual Clock::time_point deadline() const = 0;
        // Whether the last receive of the calls above left nothing in the socket: it found it
        // empty, or took less than it had room for. Only input that comes after it is waited
        // for then. False by default: the watching thread looks at the socket after every piece
        // of work.
        virtual bool readAll() const { return false; }

        // Any thread, once for each call that gave or will give `park`, which it may come before:
        // once both that call has ended and this one has come, resumed() runs on the pool, or
        // the connection is watched again.
        void resume();
        // Work of other connections waits for a thread of the pool: one that waits for its own
        // client should let its thread go.
        bool othersWaitForAThread() const;

    private:
        friend class ConnectionWatcher;
        const int m_fd;
        ConnectionWatcher *m_watcher = nullptr;
        // The watching thread that has it.
        Share *m_share = nullptr;
        // Of the park and the resume, how many have come: the second hands it on.
        std::atomic<int> m_parkSteps {0};
        // Only the watching thread puts an idle connection to work, or notes input for a busy
        // one; the thread that ends a piece of work makes it idle again.
        enum State : int { idle, busy, busyWithInput };
        std::atomic<int> m_state {idle};
        // deadline() of an idle connection, for its watching thread.
        std::atomic<Clock::rep> m_deadline {0};
    };

    struct Protocol
    {
        // A connection under the cap, on the watching thread; nothing when it could not be set
        // up (the watcher then closes it).
        std::function<std::shared_ptr<Connection>(int fd)> open;
        // A connection past the cap, on the watching thread; it owns and closes the descriptor.
        std::function<void(int fd)> refuse;
        // The accept loop has ended, on its thread; connections may still be open.
        std::function<void()> acceptEnded;
    };

    // `watchers`: how many threads watch the open connections, each a share of them.
    ConnectionWatcher(SocketServerState &lifecycle, const SocketServerState::ListenResult &listen,
                      int maxConnections, Protocol protocol, int watchers = 1);
    // Abandons what is still open and waits for the threads: the listener must be stopped.
    ~ConnectionWatcher();
    ConnectionWatcher(const ConnectionWatcher &) = delete;
    ConnectionWatcher &operator=(const ConnectionWatcher &) = delete;

    // Starts the threads; on false nothing was started and `error` holds the errno.
    bool launch(int &error);
    // Every thread has ended: the listener has stopped and every connection is closed.
    bool finished() const { return m_finished.load(); }
    // For a listener going away: connections waiting for input are closed at once without a
    // word, the others as soon as their work in hand is done. The threads end once the listener
    // has been stopped too.
    void abandon();
    void join();

private:
    using ConnectionPtr = std::shared_ptr<Connection>;
    enum class Event { input, expired, stopped, resumed };

    static void wakeLocked(Share &share);
    // Hands the event to the pool, counted while it waits for a thread.
    void start(const ConnectionPtr &connection, Event event);
    // The connection's park and resume have both come: resumed() goes to the pool.
    void parkStep(const ConnectionPtr &connection);
    // What a piece of work gave, on the thread it ran on: a connection that read all its input
    // waits for more at once; the rest goes to its watching thread.
    static void finish(const ConnectionPtr &connection, Next next);
    // Without a word to the watching thread: the connection read all its input and none came
    // since. False when the watching thread is to hear of it.
    static bool waitForInputHere(Connection &connection);
    void acceptConnections();
    void run(const ConnectionPtr &connection, Event event);
    void watchConnections(Share &share);

    SocketServerState &m_lifecycle;
    const SocketServerState::ListenResult m_listen;
    const int m_maxConnections;
    const Protocol m_protocol;

    std::vector<std::unique_ptr<Share>> m_shares;
    QThreadPool m_pool;
    std::thread m_acceptThread;
    std::atomic<bool> m_finished {false};
    std::atomic<int> m_waitingForAThread {0};
    // Connections open across every share, against the cap.
    std::atomic<int> m_open {0};
    // Watching threads that have not ended.
    std::atomic<int> m_watching {0};
};
