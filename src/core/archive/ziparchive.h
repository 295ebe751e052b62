// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// ZIP archives read and written inside the application (no zip or unzip program runs). Writing
// stores a folder with its hidden files and its links as links; reading checks the whole listing,
// and then every entry again as its bytes arrive, before anything of it reaches the disk. Every
// call blocks (run it off the main thread), may run on any thread and throws ArchiveError.
namespace ZipArchive {

class ArchiveError final : public DomainError
{
public:
    explicit ArchiveError(const QString &message)
        : DomainError(QStringLiteral("Calvora.Archive"), 0, message)
    { }
};

// The bytes done and the bytes of the whole work; called on the working thread each time the
// whole percentage changes.
using Progress = std::function<void(qint64 done, qint64 total)>;

struct WriteOptions
{
    // Files stored with the bytes of another file: the path below the parent ("shop/db.sqlite")
    // and the file read in its place.
    QHash<QString, QString> replaced;
    // Paths below the parent that are left out.
    QSet<QString> omitted;
    // The permissions the archive file is created with.
    unsigned fileMode = 0644;
    Progress progress;
};

// Stores `parent/folderName` and everything below it under "folderName/": folders, regular files
// and links (the link itself with its target as written; nothing is followed). Pipes, sockets
// and devices are left out. The archive is created at `archive`, which must not exist, and is
// removed again when writing fails.
void writeFolder(const QString &parent, const QString &folderName, const QString &archive,
                 const WriteOptions &options = {});

enum class EntryKind { folder, file, link };

struct Entry
{
    QString path; // without a trailing "/"
    EntryKind kind = EntryKind::file;
    qint64 size = 0; // unpacked bytes of a file
    QString linkTarget;
};

struct Listing
{
    QList<Entry> entries;
    qint64 totalBytes = 0; // of the files, unpacked
    qint64 archiveBytes = 0;
};

// Reads the archive's directory. Throws when it cannot be read, names an entry twice, or holds
// an entry that is no file, folder or link.
Listing list(const QString &archive);

struct Limits
{
    // Beyond `ratioAllowance` unpacked bytes, an archive may not unpack to more than this many
    // times its own size: no project compresses that well, a crafted archive does.
    double maxRatio = 200;
    qint64 ratioAllowance = qint64(1) << 30;
    // None: the free space of the disk the target folder lies on.
    std::optional<qint64> maxTotalBytes;
};

struct ExtractOptions
{
    // The one folder every entry must lie in ("shop"), never itself a link; empty: any names.
    QString topFolder;
    // Entries whose names start with one of these are passed over.
    QStringList skippedPrefixes;
    bool linksAllowed = true;
    Limits limits;
    Progress progress;
};

// Checks the listing first: names (no absolute path, no "." or ".." part, all in `topFolder`),
// kinds, nothing below a link or a file of the archive, every link target resolved against the
// links the archive itself creates without leaving `topFolder` (or the target folder), and the
// unpacked size against the limits and the free space. Then writes the entries into `target`,
// an existing empty folder, checking each again: no entry may differ from its listing, nor
// deliver more bytes than listed. Returns the listing of what was written; after a failure
// what was written stays for the caller to remove.
Listing extract(const QString &archive, const QString &target, const ExtractOptions &options);

// Follows every link below `folder` on the disk, link by link: throws when one leads out of it
// at any step, is absolute, or loops.
void checkLinksStayInside(const QString &folder);

} // namespace ZipArchive
