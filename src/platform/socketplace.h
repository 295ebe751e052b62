// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Where a Unix socket of ours is made. The kernel takes a socket's path in a fixed field of 108
// bytes with its closing zero, so one below a long data or runtime folder (a home deep in a
// mount, a long $XDG_DATA_HOME) cannot be bound or reached at all: the servers refuse to start,
// nginx refuses every block that names one. Such a socket is made in a short folder of this
// user's own instead, named after the path it stands for, so that every process that asks for
// that path (a second launch, the command line, nginx's blocks) finds the same place.
namespace SocketPlace {

// The longest path a socket may have.
constexpr qsizetype longestPath = 107;

bool fits(const QString &path);

// Where the socket meant for `wanted` goes: `wanted` itself when it fits, else the same name in a
// folder of the runtime folder, else in a folder of this user's own in the system's temporary
// folder (the runtime folder may be long too); nothing when none fits. Each such folder is made
// private to this user, and one that is not this user's own (another's, or a link) is never
// used.
std::optional<QString> forPath(const QString &wanted);

} // namespace SocketPlace
