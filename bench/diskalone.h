// SPDX-License-Identifier: GPL-3.0-or-later
// The disk alone, without a receiver: how fast it takes synced writes where the bare group
// commit writes (over blocks written before) and where a store that keeps what it is sent must
// write (into blocks new to the file).
#pragma once

#include <QString>

namespace MailBench {

struct DiskAlone
{
    // Megabytes a second, each write synced before the next; 0 where it could not be measured.
    double overwritten = 0; // over a file written in full beforehand
    double appended = 0; // at the file's end
    double inFront = 0; // into room made at the file's start, moving the rest by whole blocks
};

// `writes` writes of `bytes` each way, in a file of its own in `folder`, removed after.
DiskAlone measureDiskAlone(const QString &folder, qsizetype bytes, int writes);

} // namespace MailBench
