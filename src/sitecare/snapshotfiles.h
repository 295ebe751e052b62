// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QString>

#include <exception>

// The file work of snapshots: copying, zipping, checking and unpacking archives, and moving
// folders without ever replacing what stands at the target. Every call blocks and throws.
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

// `cp -a`, the folder becoming `target`; false when cp reports failure.
bool copyFolder(const QString &folder, const QString &target);

struct ToolResult
{
    int exitCode = 0;
    QString output; // standard error and standard output, trimmed
    QString standardError;
};
// zip -r -y -q <archive> <folderName>, run inside `parent`.
ToolResult zipFolder(const QString &parent, const QString &folderName, const QString &archive);

// Reads the archive's listing and refuses it (throws) unless every entry lies under
// `rootFolderName/` without "..", absolute names or links that lead out of that folder.
// Resource-fork folders ("__MACOSX/") are ignored. Returns false when the root folder itself is
// not in the archive.
bool checkArchive(const QString &archive, const QString &rootFolderName);
// unzip -q into the folder (resource-fork folders left out).
ToolResult unzipInto(const QString &archive, const QString &folder);

} // namespace SnapshotFiles
