// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ownprocesses.h"

#include <QList>
#include <QString>

#include <chrono>

#include <sys/types.h>

// What a daemon of ours leaves behind when its master dies without cleaning up: nginx workers
// (then children of init) keep the listening sockets and serve the old configuration, so every
// new start fails with "Address already in use". These are found and ended before the daemon
// starts again.
namespace LeftoverProcesses {

using Identity = OwnProcesses::Identity;

// The matching processes of process group `group` (a daemon started as a group leader, named
// by its pid file, keeps its workers in its group).
QList<pid_t> inProcessGroup(pid_t group, const Identity &identity);
// Whether any process is still in process group `group`, as the kernel answers a signal 0 to
// the group; without one, inProcessGroup() has nothing to find and need not read every process.
bool groupHasProcesses(pid_t group);
// The matching processes that hold a TCP socket listening on, or a UDP socket bound to, one of
// the ports.
QList<pid_t> holdingPorts(const QList<quint16> &ports, const Identity &identity);

// SIGTERM to each that is still ours, a wait of at most `grace` for them to end, then SIGKILL
// to the rest and at most one more second. Each is held from its check to its last signal, so
// a number that comes free during the grace is never signalled. Blocks: run it off the main
// thread.
void end(const QList<pid_t> &pids, const Identity &identity, std::chrono::milliseconds grace);

} // namespace LeftoverProcesses
