// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>
#include <unistd.h>

// Whether a process is one of ours: a daemon this application started, or one an earlier run of
// it left running. A pid file alone never says so: its number outlives the process (a crash, a
// power cut, a reboot) and may by now belong to anything, another user's daemon of the same name
// included, which is neither to be adopted nor signalled.
namespace OwnProcesses {

// What marks a process as one of ours: it runs our program as `user`, and either names our
// configuration file on its command line or holds a file, or a socket bound to a path, inside our
// own folder. Anything else (a distribution's daemon, another user's, another copy of the
// application with its own folder) never matches.
struct Identity
{
    QString program;
    QString configPath;
    QString ownFolder;
    // Ours, unless the daemon gives up our privileges for another user's by itself.
    uid_t user = ::geteuid();
};

// A pid file, and what marks the process it names as the daemon of ours it is kept for.
struct PidFile
{
    QString path;
    Identity identity;
};

bool matches(pid_t pid, const Identity &identity);
// Whether the process runs as `user`, really and effectively.
bool runsAs(pid_t pid, uid_t user);
// Whether the process was already running when the pid file was last written. A file written
// before the process started (before the machine's boot, say) was about another process that
// had the number then.
bool startedBeforeWritten(pid_t pid, const QString &pidFile);
// Whether the process, whose number was read from the file, is the daemon of ours the file is
// kept for.
bool isNamedBy(qint64 pid, const PidFile &file);
// The process the file names (its first line) when it is the daemon of ours; none for a missing,
// malformed or stale file.
std::optional<pid_t> running(const PidFile &file);

} // namespace OwnProcesses
