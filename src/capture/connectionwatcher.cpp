// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/connectionwatcher.h"

#include <QThread>

#include <algorithm>
#include <unordered_map>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct ConnectionWatcher::Share
{
    int epoll = -1;
    int wakeFd = -1;
    std::thread thread;

    // The listener has ended or the watcher is abandoned: connections that become idle are to
    // be told or closed, which their watching thread does.
    std::atomic<bool> stopping {false};
    // When the watching thread looks at the deadlines next, unless woken.
    std::atomic<Clock::rep> wakeAt {0};

    std::mutex mutex; // guards the members below, and wakeFd once running
    std::vector<int> newClients;
    std::vector<std::pair<ConnectionPtr, Next>> done;
    bool acceptEnded = false;
    bool abandoned = false;
};

ConnectionWatcher::ConnectionWatcher(SocketServerState &lifecycle,
                                     const SocketServerState::ListenResult &listen,
                                     int maxConnections, Protocol protocol, int watchers)
    : m_lifecycle(lifecycle)
    , m_listen(listen)
    , m_maxConnections(maxConnections)
    , m_protocol(std::move(protocol))
{
    for (int i = 0; i < std::max(1, watchers); ++i)
        m_shares.push_back(std::make_unique<Share>());
    m_pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

void ConnectionWatcher::Connection::resume()
{
    m_watcher->parkStep(shared_from_this());
}

void ConnectionWatcher::parkStep(const ConnectionPtr &connection)
{
    if (connection->m_parkSteps.fetch_add(1) + 1 < 2)
        return;
    // Both have come, and nothing else touches the count until the next park.
    connection->m_parkSteps = 0;
    if (connection->resumesWithWork()) {
        start(connection, Event::resumed);
        return;
    }
    // Many are resumed at once (every sender of a save): the watching thread is woken once for
    // all of them.
    finish(connection, Next::watch);
}

void ConnectionWatcher::finish(const ConnectionPtr &connection, Next next)
{
    if (next == Next::watch && waitForInputHere(*connection))
        return;
    Share &share = *connection->m_share;
    std::lock_guard guard(share.mutex);
    share.done.emplace_back(connection, next);
    if (share.done.size() == 1)
        wakeLocked(share);
}

bool ConnectionWatcher::waitForInputHere(Connection &connection)
{
    if (!connection.readAll())
        return false;
    Share &share = *connection.m_share;
    const Clock::rep deadline = connection.deadline().time_since_epoch().count();
    connection.m_deadline.store(deadline);
    int state = Connection::busy;
    // Input came while it was busy: the watching thread looks at the socket.
    if (!connection.m_state.compare_exchange_strong(state, Connection::idle))
        return false;
    // Idle, the connection is its watching thread's at any moment: only the share is touched.
    // The watching thread is woken only when it would be late: a stop to tell of, or a deadline
    // before it looks again.
    if (share.stopping.load() || deadline < share.wakeAt.load()) {
        std::lock_guard guard(share.mutex);
        wakeLocked(share);
    }
    return true;
}

ConnectionWatcher::~ConnectionWatcher()
{
    abandon();
    join();
    for (const std::unique_ptr<Share> &share : m_shares) {
        if (share->epoll >= 0)
            ::close(share->epoll);
        if (share->wakeFd >= 0)
            ::close(share->wakeFd);
    }
}

bool ConnectionWatcher::launch(int &error)
{
    for (const std::unique_ptr<Share> &share : m_shares) {
        share->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        share->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = share->wakeFd;
        if (share->epoll < 0 || share->wakeFd < 0
            || ::epoll_ctl(share->epoll, EPOLL_CTL_ADD, share->wakeFd, &event) < 0) {
            error = errno;
            return false;
        }
    }
    m_watching = int(m_shares.size());
    for (const std::unique_ptr<Share> &share : m_shares)
        share->thread = std::thread([this, &share = *share] { watchConnections(share); });
    m_acceptThread = std::thread([this] { acceptConnections(); });
    return true;
}

void ConnectionWatcher::abandon()
{
    for (const std::unique_ptr<Share> &share : m_shares) {
        std::lock_guard guard(share->mutex);
        share->abandoned = true;
        share->stopping = true;
        wakeLocked(*share);
    }
}

void ConnectionWatcher::join()
{
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (const std::unique_ptr<Share> &share : m_shares) {
        if (share->thread.joinable())
            share->thread.join();
    }
}

// Called with the share's mutex held, which keeps the descriptor open until its watching thread
// has closed it for good.
void ConnectionWatcher::wakeLocked(Share &share)
{
    if (share.wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(share.wakeFd, &one, sizeof one);
}

void ConnectionWatcher::acceptConnections()
{
    // Dealt out in turn: each watching thread has about as many clients as the others.
    size_t next = 0;
    m_lifecycle.runAcceptLoop(m_listen, [this, &next](int client) {
        Share &share = *m_shares[next++ % m_shares.size()];
        std::lock_guard guard(share.mutex);
        share.newClients.push_back(client);
        wakeLocked(share);
    });
    if (m_protocol.acceptEnded)
        m_protocol.acceptEnded();
    for (const std::unique_ptr<Share> &share : m_shares) {
        std::lock_guard guard(share->mutex);
        share->acceptEnded = true;
        share->stopping = true;
        wakeLocked(*share);
    }
}

bool ConnectionWatcher::Connection::othersWaitForAThread() const
{
    return m_watcher->m_waitingForAThread.load(std::memory_order_relaxed) > 0;
}

void ConnectionWatcher::start(const ConnectionPtr &connection, Event event)
{
    m_waitingForAThread.fetch_add(1, std::memory_order_relaxed);
    m_pool.start([this, connection, event] {
        m_waitingForAThread.fetch_sub(1, std::memory_order_relaxed);
        run(connection, event);
    });
}

void ConnectionWatcher::run(const ConnectionPtr &connection, Event event)
{
    Next next = Next::close;
    switch (event) {
    case Event::input:
        next = connection->serve();
        break;
    case Event::expired:
        next = connection->expire();
        break;
    case Event::stopped:
        next = connection->stopped();
        break;
    case Event::resumed:
        next = connection->resumed();
        break;
    }
    // Not asked for here: the input that is left shows again once the connection is watched.
    if (next == Next::pool)
        next = Next::watch;
    // Parked, it stays busy to the watching thread, which waits for it as for any work in hand.
    if (next == Next::park) {
        parkStep(connection);
        return;
    }
    finish(connection, next);
}

void ConnectionWatcher::watchConnections(Share &share)
{
    struct Watched
    {
        ConnectionPtr connection;
        bool toldStopped = false;
    };
    std::unordered_map<int, Watched> connections;
    bool ending = false;
    bool abandoned = false;

    const auto closeConnection = [&](int fd) {
        connections.erase(fd);
        ::epoll_ctl(share.epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        m_open.fetch_sub(1, std::memory_order_relaxed);
    };
    // Told only of input that comes from now on; a change of a registration looks at the socket
    // at once, and tells of input that is there.
    const auto watch = [&](Connection &connection, int operation) {
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = connection.fd();
        connection.m_deadline = connection.deadline().time_since_epoch().count();
        connection.m_state = Connection::idle;
        return ::epoll_ctl(share.epoll, operation, connection.fd(), &event) == 0;
    };
    // What a piece of work gave that its watching thread is to act on.
    const auto settle = [&](Connection &connection, Next next) {
        if (next == Next::close || abandoned || !watch(connection, EPOLL_CTL_MOD))
            closeConnection(connection.fd());
    };
    const auto dispatch = [&](Connection &connection, Event event) {
        connection.m_state = Connection::busy;
        start(connection.shared_from_this(), event);
    };
    const auto idle = [](const Connection &connection) {
        return connection.m_state.load() == Connection::idle;
    };
    const auto deadlineOf = [](const Connection &connection) {
        return Clock::time_point(Clock::duration(connection.m_deadline.load()));
    };
    // Input for an idle connection puts it to work; for a busy one it is noted, for the end of
    // the work in hand.
    const auto takeInput = [](Connection &connection) {
        int state = connection.m_state.load();
        for (;;) {
            if (state == Connection::idle) {
                if (connection.m_state.compare_exchange_weak(state, Connection::busy))
                    return true;
            } else if (state == Connection::busy) {
                if (connection.m_state.compare_exchange_weak(state, Connection::busyWithInput))
                    return false;
            } else {
                return false;
            }
        }
    };

    std::vector<epoll_event> events(64);
    while (true) {
        int waitMs = 1000;
        const Clock::time_point now = Clock::now();
        // Before the deadlines are read: a connection that becomes idle meanwhile wakes this
        // thread when its deadline comes before the time it sees here.
        share.wakeAt = (now + std::chrono::milliseconds(waitMs)).time_since_epoch().count();
        for (const auto &[fd, watched] : connections) {
            if (!idle(*watched.connection))
                continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadlineOf(*watched.connection) - now);
            waitMs = std::clamp(int(left.count()), 0, waitMs);
        }
        share.wakeAt = (now + std::chrono::milliseconds(waitMs)).time_since_epoch().count();
        const int count = ::epoll_wait(share.epoll, events.data(), int(events.size()), waitMs);
        for (int i = 0; i < count; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == share.wakeFd) {
                quint64 value = 0;
                [[maybe_unused]] const ssize_t n = ::read(share.wakeFd, &value, sizeof value);
                continue;
            }
            const auto it = connections.find(fd);
            if (it == connections.end() || !takeInput(*it->second.connection))
                continue;
            const ConnectionPtr connection = it->second.connection;
            switch (const Next next = connection->serveHere()) {
            case Next::pool:
                start(connection, Event::input);
                break;
            case Next::park:
                parkStep(connection);
                break;
            case Next::watch:
            case Next::close:
                if (next == Next::watch && !abandoned && waitForInputHere(*connection))
                    break;
                settle(*connection, next);
                break;
            }
        }

        std::vector<int> newClients;
        std::vector<std::pair<ConnectionPtr, Next>> done;
        {
            std::lock_guard guard(share.mutex);
            newClients.swap(share.newClients);
            done.swap(share.done);
            ending = ending || share.acceptEnded;
            abandoned = abandoned || share.abandoned;
        }

        for (const auto &[connection, next] : done)
            settle(*connection, next);

        for (const int fd : newClients) {
            if (ending || abandoned) {
                ::close(fd);
                continue;
            }
            // Every connection holds a descriptor until it ends; past the cap, a client is
            // turned away rather than let the process run out of descriptors.
            if (m_open.fetch_add(1, std::memory_order_relaxed) >= m_maxConnections) {
                m_open.fetch_sub(1, std::memory_order_relaxed);
                m_protocol.refuse(fd);
                continue;
            }
            ConnectionPtr connection = m_protocol.open(fd);
            if (connection) {
                connection->m_watcher = this;
                connection->m_share = &share;
            }
            if (!connection || !watch(*connection, EPOLL_CTL_ADD)) {
                ::close(fd);
                m_open.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            connections.emplace(fd, Watched {std::move(connection)});
        }

        // Deadlines, and the news of a stop, for connections that wait for input.
        std::vector<int> closing;
        const Clock::time_point later = Clock::now();
        for (auto &[fd, watched] : connections) {
            Connection &connection = *watched.connection;
            if (!idle(connection))
                continue;
            if (abandoned) {
                closing.push_back(fd);
            } else if (ending && !watched.toldStopped) {
                watched.toldStopped = true;
                dispatch(connection, Event::stopped);
            } else if (deadlineOf(connection) <= later) {
                dispatch(connection, Event::expired);
            }
        }
        for (const int fd : closing)
            closeConnection(fd);

        // Only the end of the accept loop means that no new connection can come.
        if (ending && connections.empty())
            break;
    }
    {
        std::lock_guard guard(share.mutex);
        ::close(share.wakeFd);
        share.wakeFd = -1;
    }
    ::close(share.epoll);
    share.epoll = -1;
    // The last to end waits for the pool, whose work for every share's connections is done.
    if (m_watching.fetch_sub(1) == 1) {
        m_pool.waitForDone();
        m_finished = true;
    }
}
