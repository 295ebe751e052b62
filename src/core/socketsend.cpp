// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/socketsend.h"

#include <cerrno>

#include <sys/socket.h>

namespace SocketSend {

bool all(int fd, QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send() may take only part of the bytes: if 4 of 10 went out, the next round starts at
        // offset 4 with 6 left.
        sent += n;
    }
    return true;
}

} // namespace SocketSend
