// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

#include <sys/socket.h>

// The record a local TCP listener (mail catcher, dump server, webhook receiver)
// shares between its main-thread start/stop and its accept thread. It says
// whether the listener is meant to run and which listening descriptor it owns,
// so that a stop interrupts a blocked accept, a stop that arrives during a start
// wins, and each descriptor leaves the record, and is closed, exactly once.
//
// The lock guards only the fields; it is never held across a system call, so a
// stop never waits for a blocked accept.
//
// Each start is a new generation. The accept loop acts only for its own
// generation: after a stop and a quick restart, the old loop (woken by the
// shutdown) neither takes over the new socket, which may carry the same
// descriptor number, nor stops or closes it.
class SocketServerState final
{
public:
    // Result of openLoopbackListener(): the listening descriptor, or why the
    // start failed (the record is then stopped and nothing is left open).
    struct ListenResult
    {
        int fd = -1;
        quint16 port = 0; // the bound port (useful when 0 was asked for)
        QString error;
        int errorNumber = 0; // errno of the failed call, 0 when not a system error
        quint64 generation = 0; // the start this descriptor belongs to

        bool ok() const { return fd >= 0; }
    };

    // Same shape as ::accept4, so that tests can feed errors to the loop.
    using AcceptFunction = std::function<int(int, sockaddr *, socklen_t *, int)>;

    static constexpr int defaultBacklog = 16;

    SocketServerState() = default;
    SocketServerState(const SocketServerState &) = delete;
    SocketServerState &operator=(const SocketServerState &) = delete;

    // False (and no change) when already running; otherwise marks the
    // listener as meant to run.
    bool beginStart();
    // Stores the listening descriptor when still running. On false a stop came
    // in between: the caller closes the descriptor itself.
    bool installSocket(int fd);
    bool isRunning() const;
    // Takes the descriptor out of the record and closes it, unless a stop (or
    // an earlier release) already took it.
    void releaseSocket(int fd);
    // Marks the listener stopped; shuts down and closes the installed
    // descriptor, which wakes a blocked accept. Harmless when already stopped.
    void stop();

    // The installed descriptor, or -1.
    int installedSocket() const;

    // The common start after beginStart(): a close-on-exec TCP socket installed
    // in the record, with address reuse, bound to 127.0.0.1:port and listening.
    // On failure the record is stopped and no descriptor stays open; a stop
    // that came in since beginStart() gives "Failed to install socket in lifecycle".
    ListenResult openLoopbackListener(quint16 port, int backlog = defaultBacklog);

    // Accepts connections on the listener opened above for as long as that
    // start is meant to run, handing each new (close-on-exec) descriptor to
    // `onClient`, which owns it from then on. Errors that concern one
    // connection or a momentary shortage of resources never end the loop; any
    // other error while still running stops the record, so it never reads
    // running for a dead listener. Releases the listening descriptor on the
    // way out. Runs on the listener's own thread. Returns 0 when a stop ended
    // the loop, otherwise the error that did (for the listener to report).
    int runAcceptLoop(const ListenResult &listener,
                      const std::function<void(int clientFd)> &onClient,
                      const AcceptFunction &acceptFunction = {});

private:
    bool isRunning(quint64 generation) const;
    void releaseSocket(int fd, quint64 generation);
    // Stops only when `generation` is the current start (any start when none).
    void stop(std::optional<quint64> generation);

    mutable std::mutex m_lock;
    bool m_running = false;
    int m_socket = -1;
    quint64 m_generation = 0;
};
