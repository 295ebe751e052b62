// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailcatcher.h"

#include "capture/connectionlimit.h"
#include "capture/mail/mailstore.h"
#include "capture/mail/smtpsession.h"
#include "capture/replysocket.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/descriptorlimit.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Writes all of `data` unless the peer is gone or stops reading for longer
// than the send time-out; such a failure shows at the next receive.
void sendAll(int fd, QByteArrayView data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

} // namespace

class MailCatcher::Listener
{
public:
    struct Limits
    {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds message;
        int connections;
    };

    Listener(SocketServerState &lifecycle, MailStore &store,
             const SocketServerState::ListenResult &listen, Limits limits)
        : m_lifecycle(lifecycle)
        , m_store(store)
        , m_listen(listen)
        , m_limits(limits)
    {
        m_pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    }

    ~Listener()
    {
        join();
        if (m_epoll >= 0)
            ::close(m_epoll);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // Starts both threads; on false nothing was started and `error` holds
    // the errno.
    bool launch(int &error)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = m_wakeFd;
        if (m_epoll < 0 || m_wakeFd < 0
            || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) < 0) {
            error = errno;
            return false;
        }
        m_ioThread = std::thread([this] { watchConnections(); });
        m_acceptThread = std::thread([this] { acceptConnections(); });
        return true;
    }

    bool finished() const { return m_finished.load(); }

    void join()
    {
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        if (m_ioThread.joinable())
            m_ioThread.join();
    }

private:
    struct Connection
    {
        Connection(int descriptor, const Limits &limits)
            : fd(descriptor)
        {
            session.setTimeLimits(limits.idle, limits.message);
        }
        const int fd;
        SmtpSession session;
        // Owned by the watching thread: a piece of work is running, so the
        // connection is neither read again nor timed out nor closed.
        bool busy = false;
        Clock::time_point deadline;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    // Wakes the watching thread; called with m_mutex held, which keeps the
    // descriptor open until the watcher has closed it for good.
    void wakeLocked()
    {
        if (m_wakeFd < 0)
            return;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

    void acceptConnections()
    {
        m_lifecycle.runAcceptLoop(m_listen, [this](int client) {
            std::lock_guard guard(m_mutex);
            m_newClients.push_back(client);
            wakeLocked();
        });
        std::lock_guard guard(m_mutex);
        m_acceptEnded = true;
        wakeLocked();
    }

    // Reads what a connection has sent and answers it, on a pool thread. A
    // finished message is parsed right here, before the connection is read
    // again, which keeps a fast sender from piling up messages in memory.
    void serve(const ConnectionPtr &connection)
    {
        const int fd = connection->fd;
        const auto reply = [fd](QByteArrayView text) {
            sendAll(fd, text);
        };
        const auto deliver = [this](QByteArray message) {
            m_store.ingest(std::move(message));
        };

        std::unique_ptr<char[]> buffer(new char[receiveSize]);
        bool keep = true;
        // A bounded number of reads, so that one busy client cannot hold a
        // pool thread for ever; the rest is read when the watcher sees it.
        for (int round = 0; round < 16 && keep; ++round) {
            const ssize_t n = ::recv(fd, buffer.get(), size_t(receiveSize), MSG_DONTWAIT);
            if (n > 0) {
                keep = connection->session.feed(QByteArrayView(buffer.get(), n), reply, deliver);
                if (n < receiveSize)
                    break;
            } else if (n == 0) {
                keep = false;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                keep = false;
            }
        }
        std::lock_guard guard(m_mutex);
        m_done.emplace_back(connection, keep);
        wakeLocked();
    }

    void watchConnections()
    {
        std::unordered_map<int, ConnectionPtr> connections;
        bool ending = false;

        const auto closeConnection = [&](int fd) {
            connections.erase(fd);
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
        };
        const auto arm = [&](const ConnectionPtr &connection, int operation) {
            epoll_event event {};
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            event.data.fd = connection->fd;
            connection->deadline = connection->session.deadline();
            return ::epoll_ctl(m_epoll, operation, connection->fd, &event) == 0;
        };

        std::vector<epoll_event> events(64);
        while (true) {
            int waitMs = 1000;
            const Clock::time_point now = Clock::now();
            for (const auto &[fd, connection] : connections) {
                if (connection->busy)
                    continue;
                const auto left
                    = std::chrono::ceil<std::chrono::milliseconds>(connection->deadline - now);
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
                if (it == connections.end() || it->second->busy)
                    continue;
                it->second->busy = true;
                m_pool.start([this, connection = it->second] { serve(connection); });
            }

            std::vector<int> newClients;
            std::vector<std::pair<ConnectionPtr, bool>> done;
            {
                std::lock_guard guard(m_mutex);
                newClients.swap(m_newClients);
                done.swap(m_done);
                ending = ending || m_acceptEnded;
            }

            for (const auto &[connection, keep] : done) {
                connection->busy = false;
                if (!keep || ending || !arm(connection, EPOLL_CTL_MOD))
                    closeConnection(connection->fd);
            }

            for (const int fd : newClients) {
                if (ending) {
                    ::close(fd);
                    continue;
                }
                // Every connection holds a descriptor until it times out; past
                // the cap, a client is told to come back rather than let the
                // process run out of descriptors.
                if (connections.size() >= size_t(m_limits.connections)) {
                    sendAll(fd, SmtpSession::busyReply());
                    ReplySocket::closeAfterReply(fd, receiveSize, false);
                    continue;
                }
                const timeval sendTimeout {time_t(m_limits.idle.count() / 1000),
                                           suseconds_t((m_limits.idle.count() % 1000) * 1000)};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
                // Replies are small and come in runs (pipelined commands);
                // held back for the peer's delayed acknowledgement, each run
                // would cost the client some 40 ms.
                const int noDelay = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                sendAll(fd, SmtpSession::greeting());
                auto connection = std::make_shared<Connection>(fd, m_limits);
                if (!arm(connection, EPOLL_CTL_ADD)) {
                    ::close(fd);
                    continue;
                }
                connections.emplace(fd, std::move(connection));
            }

            // Silent for too long, or the listener has stopped: close without
            // a word. Connections at work are closed when their work is done.
            std::vector<int> expired;
            const Clock::time_point later = Clock::now();
            for (const auto &[fd, connection] : connections) {
                if (!connection->busy && (ending || connection->deadline <= later))
                    expired.push_back(fd);
            }
            for (const int fd : expired)
                closeConnection(fd);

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

    SocketServerState &m_lifecycle;
    MailStore &m_store;
    const SocketServerState::ListenResult m_listen;
    const Limits m_limits;

    int m_epoll = -1;
    int m_wakeFd = -1;
    QThreadPool m_pool;
    std::thread m_acceptThread;
    std::thread m_ioThread;
    std::atomic<bool> m_finished {false};

    std::mutex m_mutex; // guards the three members below, and m_wakeFd once running
    std::vector<int> m_newClients;
    std::vector<std::pair<ConnectionPtr, bool>> m_done;
    bool m_acceptEnded = false;
};

MailCatcher::MailCatcher(ConfigStore &config, MailStore &store, BinaryManager &binaries,
                         QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_store(store)
    , m_binaries(binaries)
    , m_maxConnections(ConnectionLimit::perListener())
{ }

MailCatcher::~MailCatcher()
{
    stop();
    m_listeners.clear(); // joins every thread
}

MailCatcher &MailCatcher::shared()
{
    static MailCatcher instance(ConfigStore::shared(), MailStore::shared(),
                                BinaryManager::shared());
    return instance;
}

void MailCatcher::start()
{
    pruneFinished();
    if (!m_lifecycle.beginStart())
        return;
    // Also done at launch; here for every way the catcher comes to run.
    DescriptorLimit::raiseToHardLimit();
    m_binaries.installSendmailShim();

    const qint64 configured = m_config.config().mailSmtpPort;
    if (configured < 1 || configured > 65535) {
        m_lifecycle.stop();
        throw MailCatcherError(EINVAL,
                               QStringLiteral("Could not bind port %1: %2")
                                   .arg(configured)
                                   .arg(QStringLiteral("the port must lie between 1 "
                                                       "and 65535")));
    }
    const auto port = quint16(configured);
    const SocketServerState::ListenResult listen
        = m_lifecycle.openLoopbackListener(port, listenBacklog);
    if (!listen.ok()) {
        const QString systemText = qt_error_string(listen.errorNumber);
        if (listen.error.startsWith(u"Failed to install socket in lifecycle"))
            throw MailCatcherError(1, QStringLiteral("Failed to install socket in lifecycle"));
        if (listen.error.startsWith(u"Failed to create socket"))
            throw MailCatcherError(listen.errorNumber,
                                   QStringLiteral("Socket creation failed: ") + systemText);
        if (listen.error.startsWith(u"Failed to bind"))
            throw MailCatcherError(
                listen.errorNumber,
                QStringLiteral("Could not bind port %1: %2").arg(port).arg(systemText));
        if (listen.error.startsWith(u"Failed to listen"))
            throw MailCatcherError(
                listen.errorNumber,
                QStringLiteral("Could not listen on port %1: %2").arg(port).arg(systemText));
        throw MailCatcherError(listen.errorNumber, listen.error);
    }

    auto listener = std::make_unique<Listener>(
        m_lifecycle, m_store, listen,
        Listener::Limits {m_receiveTimeout, m_messageTimeout, m_maxConnections});
    int error = 0;
    if (!listener->launch(error)) {
        m_lifecycle.stop();
        throw MailCatcherError(error,
                               QStringLiteral("Could not listen on port %1: %2")
                                   .arg(port)
                                   .arg(qt_error_string(error)));
    }
    m_port = listen.port;
    m_listeners.push_back(std::move(listener));
}

void MailCatcher::stop()
{
    m_lifecycle.stop();
}

bool MailCatcher::isRunning() const
{
    return m_lifecycle.isRunning();
}

void MailCatcher::pruneFinished()
{
    std::erase_if(m_listeners, [](const std::unique_ptr<Listener> &l) { return l->finished(); });
}
