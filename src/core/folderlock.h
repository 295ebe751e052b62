// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/uniquefd.h"

#include <QString>

// The proof that a work folder (a staging copy, an extraction folder, a download) still has a
// live owner: the process that fills it holds a lock on a file inside it. The system drops the
// lock when that process ends, however it ends, so a folder whose lock can be taken was left
// behind and may be removed.
class FolderLock
{
public:
    static inline const QString fileName = QStringLiteral(".calvora-owner");

    // Locks `folder` (an existing folder this process just made) until destroyed; throws
    // std::runtime_error when the lock cannot be taken.
    explicit FolderLock(const QString &folder);

    // Whether `folder` was left by a process that is gone: its lock can be taken, or, for a
    // folder without a lock file (made before locks were written, or being made this instant),
    // it has not changed for a minute.
    static bool isAbandoned(const QString &folder);

private:
    UniqueFd m_fd;
};
