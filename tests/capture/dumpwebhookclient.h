// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/descriptorlimit.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// A plain blocking loopback client for the dump and webhook listener tests:
// the exact bytes go out and every byte that comes back is returned.
namespace LoopbackClient {

// Connected socket, or -1 when nothing listens.
inline int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout {30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

inline QByteArray readToEnd(int fd)
{
    QByteArray reply;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply;
}

// Sends the request, optionally ends the sending side, and reads the reply
// until the server closes.
inline QByteArray exchange(quint16 port, const QByteArray &request, bool endSending = true)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return QByteArrayLiteral("<no connection>");
    sendAll(fd, request);
    if (endSending)
        ::shutdown(fd, SHUT_WR);
    QByteArray reply = readToEnd(fd);
    ::close(fd);
    return reply;
}

// A client that trickles: sends the request one byte at a time, `gap` apart, until the server
// answers or closes, then reads whatever comes back to the end.
inline QByteArray trickle(quint16 port, const QByteArray &request, std::chrono::milliseconds gap)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return QByteArrayLiteral("<no connection>");
    for (const char byte : request) {
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
            break;
        pollfd answer {fd, POLLIN, 0};
        if (::poll(&answer, 1, int(gap.count())) != 0)
            break;
    }
    QByteArray reply = readToEnd(fd);
    ::close(fd);
    return reply;
}

// Clients that have sent the start of a request head and then go on at one byte a second, each
// on a connection of its own, from one thread, until they are destroyed.
class SlowClients
{
public:
    SlowClients(quint16 port, int count, const QByteArray &start)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(port);
            if (fd < 0)
                break;
            sendAll(fd, start);
            m_fds.push_back(fd);
        }
        m_thread = std::thread([this] {
            std::unique_lock lock(m_lock);
            while (!m_stop.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
                for (const int fd : m_fds)
                    ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        });
    }
    ~SlowClients()
    {
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
    }
    SlowClients(const SlowClients &) = delete;
    SlowClients &operator=(const SlowClients &) = delete;

    int connected() const { return int(m_fds.size()); }

    // As many as this process comfortably holds next to a listener that takes `cap` connections
    // at once, at most 1,000: both ends of every connection live here. Raises the descriptor
    // limit as the application does.
    static int affordable(int cap)
    {
        const qint64 limit = DescriptorLimit::raiseToHardLimit();
        return int(std::min<qint64>({1000, cap - 8, (limit - 256) / 2}));
    }

private:
    std::vector<int> m_fds;
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_thread;
};

// A loopback port that was free a moment ago.
inline quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace LoopbackClient
