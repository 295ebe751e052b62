// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

namespace SocketSend {

// Writes all of `bytes` to a connected socket, through interruptions, without SIGPIPE from a
// peer that has gone. False once the peer is gone or a send fails (or passes the socket's send
// time-out): the rest is not sent.
bool all(int fd, QByteArrayView bytes);

} // namespace SocketSend
