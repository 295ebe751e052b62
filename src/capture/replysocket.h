// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <chrono>

#include <sys/types.h>

// The end of one request/reply exchange on an accepted loopback connection, shared by the
// dump server and the webhook receiver.
namespace ReplySocket {

using Clock = std::chrono::steady_clock;

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout);

// One receive that waits at most `silence` for bytes and never past `deadline`, so that a
// client sending a byte now and then cannot hold the connection's thread for ever.
struct Received
{
    ssize_t count = 0; // bytes received; 0 at the end of the stream; -1 otherwise
    bool pastDeadline = false; // the deadline has passed: nothing more is read
};
Received receive(int fd, char *buffer, size_t size, std::chrono::milliseconds silence,
                 Clock::time_point deadline);

// One send; a peer that has gone away must not raise SIGPIPE.
void sendReply(int fd, const QByteArray &reply);
// Closing with unread input makes the kernel reset the connection, and the peer may then lose
// the reply it has not read yet. A sender that may still be sending (a refused oversized
// request) is read to its end for a short while, at most `drainLimit` bytes; otherwise only
// what has already arrived is read. Closes the descriptor.
void closeAfterReply(int fd, qint64 drainLimit, bool peerMayStillSend);

} // namespace ReplySocket
