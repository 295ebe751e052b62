// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/replysocket.h"

#include <array>

#include <sys/socket.h>
#include <unistd.h>

namespace ReplySocket {

// Sends a reply in one call and winds a connection down in a fixed order: sending side shut,
// arrived input read off, descriptor closed.
void sendReply(int fd, const QByteArray &reply)
{
    [[maybe_unused]] const ssize_t sent
        = ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
}

void endAfterReply(int fd, qint64 drainLimit)
{
    ::shutdown(fd, SHUT_WR);
    std::array<char, 64 * 1024> buffer;
    qint64 drained = 0;
    while (drained < drainLimit) {
        // Zero is the peer's end of stream; a negative result is an error or nothing there yet.
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received <= 0)
            break;
        drained += received;
    }
}

void closeAfterReply(int fd, qint64 drainLimit)
{
    endAfterReply(fd, drainLimit);
    ::close(fd);
}

} // namespace ReplySocket
