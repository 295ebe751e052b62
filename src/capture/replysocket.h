// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// The end of one request/reply exchange on an accepted loopback connection, shared by the
// listeners.
namespace ReplySocket {

// One send; a peer that has gone away must not raise SIGPIPE.
void sendReply(int fd, const QByteArray &reply);
// Closing with unread input makes the kernel reset the connection, and the peer may then lose
// the reply it has not read yet: the sending side is shut and what has already arrived is read,
// at most `drainLimit` bytes, without waiting for more. The descriptor stays open.
void endAfterReply(int fd, qint64 drainLimit);
// The same, then closes the descriptor.
void closeAfterReply(int fd, qint64 drainLimit);

} // namespace ReplySocket
