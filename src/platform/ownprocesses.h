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

// A process of ours held by a descriptor of the process itself (a pidfd), opened before its
// identity was read. A number is only a name: once its process ends the kernel may give it to
// any other, so a signal sent by number after a check (a moment or a grace period later) may
// reach a process nobody checked. Through the descriptor it reaches the process that was
// checked, or nothing.
class Held
{
public:
    Held() = default;
    Held(Held &&other) noexcept;
    Held &operator=(Held &&other) noexcept;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held();

    pid_t pid() const { return m_pid; }
    // The descriptor, for a notifier: it reads as ready once the process has ended. -1 where
    // the kernel has no process descriptors (before Linux 5.3): the process is then held by its
    // number alone, signalled right after its check as before.
    int descriptor() const { return m_fd; }
    // False once the process has ended (or was never held).
    bool signal(int signalNumber) const;
    bool hasEnded() const;

private:
    friend std::optional<Held> holdKnown(pid_t pid);
    pid_t m_pid = 0;
    int m_fd = -1;
};

// The process, held, when it is one of ours.
std::optional<Held> hold(pid_t pid, const Identity &identity);
// A process known to be ours without a check here: a child just started and not yet waited for
// (its number cannot be given to another before it is), or one found working on a folder of
// ours. None once it has ended.
std::optional<Held> holdKnown(pid_t pid);
// The process the pid file names, held, when it is the daemon of ours the file is kept for.
std::optional<Held> holdNamed(const PidFile &file);
// Sends the signal to the process when it is one of ours, checked while it is held: false when
// it is not ours or has ended. The one way a process this application did not just start as
// its own child is signalled.
bool signal(pid_t pid, const Identity &identity, int signalNumber);

} // namespace OwnProcesses
