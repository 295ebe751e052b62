// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"
#include "platform/ownprocesses.h"

#include <QString>

#include <optional>

class BinaryManager;
class ConfigStore;

// Where the web stack's daemons keep their configuration, pid files and sockets, and what marks
// a process as such a daemon of ours: one answer for the managers that start and stop them and
// for the command line, which only looks at them.
namespace StackDaemons {

QString nginxConfigPath(const ConfigStore &store);
OwnProcesses::PidFile nginx(const ConfigStore &store, const BinaryManager &binaries);

// What tells a debugger pool's files from the regular pool's of the same version.
QString poolSuffix(bool debugger);
QString poolConfigPath(const ConfigStore &store, PhpVersion version, bool debugger);
QString poolSocketPath(const ConfigStore &store, PhpVersion version, bool debugger);
OwnProcesses::PidFile phpFpmPool(const ConfigStore &store, const BinaryManager &binaries,
                                 PhpVersion version, bool debugger);

QString dnsmasqConfigPath(const ConfigStore &store);
// The user dnsmasq is told to become: under root it gives up root for an unprivileged user by
// itself, and says so to be found again; otherwise it keeps ours.
std::optional<QString> dnsmasqUser();
OwnProcesses::PidFile dnsmasq(const ConfigStore &store, const BinaryManager &binaries);

} // namespace StackDaemons
