// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/replysocket.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ReplySocket {

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout)
{
    timeval value {};
    value.tv_sec = time_t(timeout.count() / 1000);
    value.tv_usec = suseconds_t((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

Received receive(int fd, char *buffer, size_t size, std::chrono::milliseconds silence,
                 Clock::time_point deadline)
{
    const Clock::time_point quiet = Clock::now() + silence;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked before reading, so that a client that keeps sending is cut off too.
        if (now >= deadline)
            return {-1, true};
        const Clock::time_point until = std::min(quiet, deadline);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd watched {fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, int(std::max<qint64>(0, wait.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {-1, false};
        if (ready == 0)
            return {-1, deadline <= quiet};
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return {n, false};
    }
}

void sendReply(int fd, const QByteArray &reply)
{
    [[maybe_unused]] const ssize_t sent
        = ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
}

void closeAfterReply(int fd, qint64 drainLimit, bool peerMayStillSend)
{
    ::shutdown(fd, SHUT_WR);
    if (peerMayStillSend)
        setReceiveTimeout(fd, std::chrono::milliseconds(500));
    const int flags = peerMayStillSend ? 0 : MSG_DONTWAIT;
    std::array<char, 64 * 1024> buffer;
    qint64 drained = 0;
    while (drained < drainLimit) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), flags);
        if (received <= 0)
            break;
        drained += received;
    }
    ::close(fd);
}

} // namespace ReplySocket
