// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/socketserverstate.h"

#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

enum class AcceptFailure { retry, backOff, fatal };

AcceptFailure classifyAcceptError(int error)
{
    switch (error) {
    // Interrupted, or a problem of the one connection being taken off the
    // queue: Linux passes pending network errors of the new connection on
    // through accept, and the listener itself is fine.
    case EINTR:
    case EAGAIN: // a receive time-out on the listening socket
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP: // our socket is a stream socket, so only the passed-on kind
    case EPERM: // a firewall rule refused this one connection
        return AcceptFailure::retry;
    // Out of descriptors or memory: retrying at once would spin, giving up
    // would kill the listener for a shortage that usually passes.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::backOff;
    default:
        return AcceptFailure::fatal;
    }
}

constexpr auto acceptBackOff = std::chrono::milliseconds(100);

SocketServerState::ListenResult failure(const QString &what, int error)
{
    SocketServerState::ListenResult result;
    result.error = what + QStringLiteral(": ") + qt_error_string(error);
    result.errorNumber = error;
    return result;
}

} // namespace

bool SocketServerState::beginStart()
{
    std::lock_guard guard(m_lock);
    if (m_running)
        return false;
    m_running = true;
    ++m_generation;
    return true;
}

bool SocketServerState::installSocket(int fd)
{
    std::lock_guard guard(m_lock);
    if (!m_running)
        return false;
    m_socket = fd;
    return true;
}

bool SocketServerState::isRunning() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

bool SocketServerState::isRunning(quint64 generation) const
{
    std::lock_guard guard(m_lock);
    return m_running && m_generation == generation;
}

void SocketServerState::releaseSocket(int fd)
{
    bool taken = false;
    {
        std::lock_guard guard(m_lock);
        if (fd >= 0 && m_socket == fd) {
            m_socket = -1;
            taken = true;
        }
    }
    if (taken)
        ::close(fd);
}

void SocketServerState::releaseSocket(int fd, quint64 generation)
{
    bool taken = false;
    {
        std::lock_guard guard(m_lock);
        if (fd >= 0 && m_socket == fd && m_generation == generation) {
            m_socket = -1;
            taken = true;
        }
    }
    if (taken)
        ::close(fd);
}

void SocketServerState::stop()
{
    stop(std::nullopt);
}

void SocketServerState::stop(std::optional<quint64> generation)
{
    int taken = -1;
    {
        std::lock_guard guard(m_lock);
        if (generation && m_generation != *generation)
            return;
        m_running = false;
        taken = m_socket;
        m_socket = -1;
    }
    if (taken >= 0) {
        ::shutdown(taken, SHUT_RDWR);
        ::close(taken);
    }
}

int SocketServerState::installedSocket() const
{
    std::lock_guard guard(m_lock);
    return m_socket;
}

SocketServerState::ListenResult SocketServerState::openLoopbackListener(quint16 port, int backlog)
{
    quint64 generation = 0;
    {
        std::lock_guard guard(m_lock);
        generation = m_generation;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        stop(generation);
        return failure(QStringLiteral("Failed to create socket"), error);
    }

    bool installed = false;
    {
        std::lock_guard guard(m_lock);
        installed = m_running && m_generation == generation;
        if (installed)
            m_socket = fd;
    }
    if (!installed) {
        ::close(fd);
        ListenResult result;
        result.error = QStringLiteral("Failed to install socket in lifecycle");
        return result;
    }

    // From here on the descriptor belongs to the record: a failure gives it
    // back through releaseSocket, which closes it only if a concurrent stop
    // has not already done so, and stops only this start.
    auto fail = [&](const QString &what) {
        const int error = errno;
        releaseSocket(fd, generation);
        stop(generation);
        return failure(what, error);
    };

    const int reuse = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0)
        return fail(QStringLiteral("Failed to set address reuse"));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        return fail(QStringLiteral("Failed to bind to ") + endpoint);

    if (::listen(fd, backlog) < 0)
        return fail(QStringLiteral("Failed to listen on ") + endpoint);

    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) < 0)
        return fail(QStringLiteral("Failed to read the bound address"));

    ListenResult result;
    result.fd = fd;
    result.port = ntohs(bound.sin_port);
    result.generation = generation;
    return result;
}

int SocketServerState::runAcceptLoop(const ListenResult &listener,
                                     const std::function<void(int)> &onClient,
                                     const AcceptFunction &acceptFunction)
{
    const int listenFd = listener.fd;
    const quint64 generation = listener.generation;
    int fatalError = 0;
    while (isRunning(generation)) {
        const int client = acceptFunction ? acceptFunction(listenFd, nullptr, nullptr, SOCK_CLOEXEC)
                                          : ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            onClient(client);
            continue;
        }
        const int error = errno;
        // A stop shuts the socket down, which is what woke us.
        if (!isRunning(generation))
            break;
        const AcceptFailure kind = classifyAcceptError(error);
        if (kind == AcceptFailure::fatal) {
            fatalError = error;
            stop(generation);
            break;
        }
        if (kind == AcceptFailure::backOff)
            std::this_thread::sleep_for(acceptBackOff);
    }
    releaseSocket(listenFd, generation);
    return fatalError;
}
