// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/workjournal.h"

#include <QString>

#include <sys/types.h>

// A process that made a work folder through the journal and works in it, as a run of the
// application does: forked from the test, so the folder, its owner file and its record are
// exactly the application's own. kill() ends it as a crash would, leaving all three behind.
class JournalHolder
{
public:
    JournalHolder(const WorkJournal &journal, const QString &base, const QString &path,
                  const QString &kind);
    ~JournalHolder();
    JournalHolder(const JournalHolder &) = delete;
    JournalHolder &operator=(const JournalHolder &) = delete;

    // Whether the folder was made and is held.
    bool isHolding() const { return m_holding; }
    void kill();

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};
