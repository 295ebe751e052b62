// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

#include <sys/types.h>

// What the system tells about a process by its id.
namespace ProcessInfo {
// True when the process exists and has not ended (a zombie counts as ended).
bool isAlive(pid_t pid);
// The process's name as the kernel keeps it (/proc/<pid>/comm, at most 15
// characters), falling back to the file name of its program. Empty when the
// process does not exist.
QString name(pid_t pid);
// The positive decimal pid a pid file holds (surrounding white space allowed),
// or none for a missing, unreadable or malformed file.
std::optional<pid_t> readPidFile(const QString &path);
// Every process this system lists, in ascending order.
QList<pid_t> allProcesses();
// The target of one of the process's descriptors as the kernel states it
// ("/path", "socket:[1234]", ...), for every descriptor this user may read.
QStringList openFiles(pid_t pid);
// The processes (ascending) holding a TCP socket that listens on one of the
// ports, or with `udp` also a UDP socket bound to one, as far as this user may
// look into them.
QList<pid_t> holdingPorts(const QList<quint16> &ports, bool udp);
// The same for a pid file whose first line is the pid and whose further lines say more
// (PostgreSQL's postmaster.pid).
std::optional<pid_t> readPidFileFirstLine(const QString &path);
// The process's arguments as it was started, argument 0 included; empty when the process is
// gone or not readable.
QStringList arguments(pid_t pid);
// The process's working folder; empty when it cannot be read.
QString workingDirectory(pid_t pid);
// The live children of the process (ascending), found by the parent each process names.
QList<pid_t> children(pid_t parent);
// Those of the processes that hold a TCP socket listening on any port, as far as this user may
// look into them: server processes that still accept connections.
QList<pid_t> listening(const QList<pid_t> &pids);
} // namespace ProcessInfo
