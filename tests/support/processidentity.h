// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/processinfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// A process told apart from whatever takes its number once it has ended: its id and the time it
// started (clock ticks since boot). On a busy machine a number comes round again within moments,
// often as a short-lived thread of another program, so the number alone would make an ended
// process read as running now and then.
struct ProcessIdentity
{
    pid_t pid = 0;
    qint64 start = -1;

    // The start time of the process with this id now, or -1 when there is none.
    static qint64 startOf(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
            return -1;
        // The fields after the name, which stands in brackets and may hold blanks: the state is
        // the first of them, the start time the twentieth.
        const QByteArray text = stat.read(4096);
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        bool ok = false;
        const qint64 start = fields.size() > 19 ? fields.at(19).toLongLong(&ok) : -1;
        return ok ? start : -1;
    }

    static std::optional<ProcessIdentity> of(pid_t pid)
    {
        const qint64 start = startOf(pid);
        if (start < 0)
            return std::nullopt;
        return ProcessIdentity {pid, start};
    }

    // Those of the processes that still exist.
    static QList<ProcessIdentity> ofAll(const QList<pid_t> &pids)
    {
        QList<ProcessIdentity> identities;
        for (const pid_t pid : pids) {
            if (const std::optional<ProcessIdentity> identity = of(pid))
                identities.append(*identity);
        }
        return identities;
    }

    // Alive (neither a zombie nor being reaped), and still the process this identity was taken of.
    bool isRunning() const { return ProcessInfo::isAlive(pid) && startOf(pid) == start; }
};
