// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/replysocket.h"

#include <array>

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
