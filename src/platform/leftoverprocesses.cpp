// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/leftoverprocesses.h"

#include "platform/processinfo.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace LeftoverProcesses {

namespace {

// The process group from /proc/<pid>/stat: the fields after the name (which is in parentheses
// and may hold anything) are state, parent and group.
pid_t processGroup(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process may have ended since it was listed. The -1 never equals a group that passed
    // groupHasProcesses().
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.read(4096);
    // The name itself may contain ")", so the last one counts: "42 (a) b) S 1 40" leaves "S 1 40",
    // and index 2 gives group 40.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 2 ? pid_t(fields.at(2).toInt()) : -1;
}

} // namespace

bool groupHasProcesses(pid_t group)
{
    // kill() with 0 addresses the caller's own group and with -1 every process it may signal, so
    // neither number may get through.
    if (group <= 1)
        return false;
    // EPERM: there are processes, only not ours to signal.
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

QList<pid_t> inProcessGroup(pid_t group, const Identity &identity)
{
    QList<pid_t> found;
    if (!groupHasProcesses(group))
        return found;
    for (const pid_t pid : ProcessInfo::allProcesses()) {
        if (processGroup(pid) == group && OwnProcesses::matches(pid, identity))
            found << pid;
    }
    return found;
}

QList<pid_t> holdingPorts(const QList<quint16> &ports, const Identity &identity)
{
    QList<pid_t> found;
    for (const pid_t pid : ProcessInfo::holdingPorts(ports, true)) {
        if (OwnProcesses::matches(pid, identity))
            found << pid;
    }
    return found;
}

void end(const QList<pid_t> &pids, const Identity &identity, std::chrono::milliseconds grace)
{
    // Processes that cannot be held under this identity are left out and never signalled.
    std::vector<OwnProcesses::Held> held;
    for (const pid_t pid : pids) {
        if (std::optional<OwnProcesses::Held> process = OwnProcesses::hold(pid, identity))
            held.push_back(std::move(*process));
    }
    const auto anyAlive = [&held] {
        return std::any_of(held.cbegin(), held.cend(),
                           [](const OwnProcesses::Held &process) { return !process.hasEnded(); });
    };
    const auto waitUntil = [&](QDeadlineTimer deadline) {
        // Polls every 20 ms and returns at once when nothing is held or all have ended.
        while (anyAlive() && !deadline.hasExpired())
            QThread::msleep(20);
    };
    // All are signalled before the wait, so they share one grace period and the total time does
    // not grow with their number.
    for (const OwnProcesses::Held &process : held)
        process.signal(SIGTERM);
    waitUntil(QDeadlineTimer(grace));
    for (const OwnProcesses::Held &process : held) {
        if (!process.hasEnded())
            process.signal(SIGKILL);
    }
    // SIGKILL does not take effect instantly. This gives the processes time to disappear, but
    // nothing is reported if one remains.
    waitUntil(QDeadlineTimer(std::chrono::seconds(1)));
}

} // namespace LeftoverProcesses
