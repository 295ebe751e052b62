// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/connectionwatcher.h"

#include <QThread>

#include <algorithm>
#include <unordered_map>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

ConnectionWatcher::ConnectionWatcher(SocketServerState &lifecycle,
                                     const SocketServerState::ListenResult &listen,
                                     int maxConnections, Protocol protocol)
    : m_lifecycle(lifecycle)
    , m_listen(listen)
    , m_maxConnections(maxConnections)
    , m_protocol(std::move(protocol))
{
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
    std::lock_guard guard(m_mutex);
    m_done.emplace_back(connection, Next::watch);
    if (m_done.size() == 1)
        wakeLocked();
}

ConnectionWatcher::~ConnectionWatcher()
{
    abandon();
    join();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool ConnectionWatcher::launch(int &error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) < 0) {
        error = errno;
        return false;
    }
    m_watchThread = std::thread([this] { watchConnections(); });
    m_acceptThread = std::thread([this] { acceptConnections(); });
    return true;
}

void ConnectionWatcher::abandon()
{
    std::lock_guard guard(m_mutex);
    m_abandoned = true;
    wakeLocked();
}

void ConnectionWatcher::join()
{
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_watchThread.joinable())
        m_watchThread.join();
}

// Called with m_mutex held, which keeps the descriptor open until the watching thread has closed
// it for good.
void ConnectionWatcher::wakeLocked()
{
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void ConnectionWatcher::acceptConnections()
{
    m_lifecycle.runAcceptLoop(m_listen, [this](int client) {
        std::lock_guard guard(m_mutex);
        m_newClients.push_back(client);
        wakeLocked();
    });
    if (m_protocol.acceptEnded)
        m_protocol.acceptEnded();
    std::lock_guard guard(m_mutex);
    m_acceptEnded = true;
    wakeLocked();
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
    std::lock_guard guard(m_mutex);
    m_done.emplace_back(connection, next);
    if (m_done.size() == 1)
        wakeLocked();
}

void ConnectionWatcher::watchConnections()
{
    struct Watched
    {
        ConnectionPtr connection;
        // A piece of work is running: the connection is neither read again nor timed out nor
        // closed until it is done.
        bool busy = false;
        bool toldStopped = false;
        Clock::time_point deadline;
    };
    std::unordered_map<int, Watched> connections;
    bool ending = false;
    bool abandoned = false;

    const auto closeConnection = [&](int fd) {
        connections.erase(fd);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
    };
    const auto arm = [&](Watched &watched, int operation) {
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = watched.connection->fd();
        watched.deadline = watched.connection->deadline();
        return ::epoll_ctl(m_epoll, operation, watched.connection->fd(), &event) == 0;
    };
    const auto dispatch = [&](Watched &watched, Event event) {
        watched.busy = true;
        start(watched.connection, event);
    };

    std::vector<epoll_event> events(64);
    while (true) {
        int waitMs = 1000;
        const Clock::time_point now = Clock::now();
        for (const auto &[fd, watched] : connections) {
            if (watched.busy)
                continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(watched.deadline - now);
            waitMs = std::clamp(int(left.count()), 0, waitMs);
        }
        const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), waitMs);
        for (int i = 0; i < count; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == m_wakeFd) {
                quint64 value = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
                continue;
            }
            const auto it = connections.find(fd);
            if (it == connections.end() || it->second.busy)
                continue;
            Watched &watched = it->second;
            switch (watched.connection->serveHere()) {
            case Next::pool:
                dispatch(watched, Event::input);
                break;
            case Next::park:
                watched.busy = true;
                parkStep(watched.connection);
                break;
            case Next::watch:
                if (!abandoned && arm(watched, EPOLL_CTL_MOD))
                    break;
                [[fallthrough]];
            case Next::close:
                closeConnection(fd);
                break;
            }
        }

        std::vector<int> newClients;
        std::vector<std::pair<ConnectionPtr, Next>> done;
        {
            std::lock_guard guard(m_mutex);
            newClients.swap(m_newClients);
            done.swap(m_done);
            ending = ending || m_acceptEnded;
            abandoned = abandoned || m_abandoned;
        }

        for (const auto &[connection, next] : done) {
            const auto it = connections.find(connection->fd());
            it->second.busy = false;
            if (next == Next::close || abandoned || !arm(it->second, EPOLL_CTL_MOD))
                closeConnection(connection->fd());
        }

        for (const int fd : newClients) {
            if (ending || abandoned) {
                ::close(fd);
                continue;
            }
            // Every connection holds a descriptor until it ends; past the cap, a client is
            // turned away rather than let the process run out of descriptors.
            if (connections.size() >= size_t(m_maxConnections)) {
                m_protocol.refuse(fd);
                continue;
            }
            ConnectionPtr connection = m_protocol.open(fd);
            if (!connection) {
                ::close(fd);
                continue;
            }
            connection->m_watcher = this;
            Watched watched;
            watched.connection = std::move(connection);
            if (!arm(watched, EPOLL_CTL_ADD)) {
                ::close(fd);
                continue;
            }
            connections.emplace(fd, std::move(watched));
        }

        // Deadlines, and the news of a stop, for connections that wait for input.
        std::vector<int> closing;
        const Clock::time_point later = Clock::now();
        for (auto &[fd, watched] : connections) {
            if (watched.busy)
                continue;
            if (abandoned) {
                closing.push_back(fd);
            } else if (ending && !watched.toldStopped) {
                watched.toldStopped = true;
                dispatch(watched, Event::stopped);
            } else if (watched.deadline <= later) {
                dispatch(watched, Event::expired);
            }
        }
        for (const int fd : closing)
            closeConnection(fd);

        // Only the end of the accept loop means that no new connection can come.
        if (ending && connections.empty())
            break;
    }
    m_pool.waitForDone();
    {
        std::lock_guard guard(m_mutex);
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    ::close(m_epoll);
    m_epoll = -1;
    m_finished = true;
}
