// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/workjournal.h"

#include <QString>

#include <exception>

// The file work of snapshots around the archives: moving folders without ever replacing what
// stands at the target, and clearing what an interrupted run left. Every call blocks and throws.
namespace SnapshotFiles {

// A failure of the file system, with the system's own description.
class FileError final : public DomainError
{
public:
    explicit FileError(const QString &message, int code = 0)
        : DomainError(QStringLiteral("Calvora.Files"), code, message)
    { }
};

// The user-facing text of any error the snapshot work throws.
QString describe(const std::exception &error);

// Renames with RENAME_NOREPLACE: an existing target, even an empty folder, makes it fail.
void moveWithoutReplacing(const QString &from, const QString &to);

// Removes the staging and extraction folders that a creation or a restore killed midway left,
// as the journal proves them; nothing else, however it is named.
void removeLeftovers(const WorkJournal &journal);

} // namespace SnapshotFiles
