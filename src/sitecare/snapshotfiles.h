// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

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

// Removes a file or a whole folder; failures are dropped.
void removeItemIgnoringErrors(const QString &path);

// Renames with RENAME_NOREPLACE: an existing target, even an empty folder, makes it fail.
void moveWithoutReplacing(const QString &from, const QString &to);

// Removes what a creation or a restore killed midway left behind and no live process owns: in
// each per-site folder below `snapshotRoot`, staging folders and archives without their sidecar;
// beside each project in `projectFolders`, extraction folders. Only names this application
// gives (with a canonical UUID) are touched.
void removeLeftovers(const QString &snapshotRoot, const QStringList &projectFolders);

} // namespace SnapshotFiles
