// SPDX-License-Identifier: GPL-3.0-or-later
// Listing and unpacking ZIP archives. The listing is checked whole before the first byte is
// written; then each entry is written below folders this code created itself, opened one by one
// without following links, and no file may take more bytes than the listing gave it.
#include "core/archive/archivetree.h"
#include "core/archive/libarchiveondemand.h"
#include "core/archive/ziparchive.h"
#include "core/uniquefd.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ZipArchive {

namespace {

using Tree::quoted;
using Tree::systemError;

// Turns a ZIP file into a checked listing, and on request into files below a target folder.
// extract() reads the archive twice: the first pass, shared with list(), collects the entries; the
// tree checks then accept or refuse them as a whole; the second pass requires each entry to equal
// the listed one at the same index and creates it through FolderChain's open descriptors. Modes
// and times of folders come after the last entry. Every refusal made here leaves as an
// ArchiveError, and nothing already written is removed.
[[noreturn]] void refuse(const QString &message)
{
    throw ArchiveError(message);
}

class Reader
{
public:
    explicit Reader(const QString &path)
        : m_handle(archive_read_new())
    {
        if (!m_handle)
            refuse(QStringLiteral("The archive could not be read: out of memory."));
        archive_read_support_format_zip_seekable(handle());
        if (archive_read_open_filename(handle(), QFile::encodeName(path).constData(), 1 << 16)
            != ARCHIVE_OK)
            fail();
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    archive *handle() const { return m_handle.get(); }

    // The next entry's header; null at the end.
    archive_entry *next()
    {
        // The header lives in the library and is overwritten by the next call, so extract()
        // finishes with one entry, its data, mode and time included, before it asks for the next.
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(handle(), &entry);
        if (status == ARCHIVE_EOF)
            return nullptr;
        // A warning is about a name in another character set: the bytes are kept as they are.
        if (status < ARCHIVE_WARN)
            fail();
        return entry;
    }

    [[noreturn]] void fail() const
    {
        const char *text = archive_error_string(handle());
        refuse(QStringLiteral("The archive could not be read: ")
               + (text ? QString::fromUtf8(text) : QStringLiteral("it is no ZIP archive.")));
    }

private:
    struct Free
    {
        void operator()(archive *handle) const { archive_read_free(handle); }
    };
    // Owned by a member, not freed in a destructor: the constructor throws for an archive it
    // cannot open, and then no destructor of ours runs.
    std::unique_ptr<archive, Free> m_handle;
};

// The entry a header describes, its name without the trailing "/" of a folder.
Entry entryOf(archive_entry *header)
{
    const char *raw = archive_entry_pathname(header);
    if (!raw)
        raw = archive_entry_pathname_utf8(header);
    if (!raw)
        refuse(QStringLiteral("The archive holds an entry whose name cannot be read."));
    Entry entry;
    entry.path = QFile::decodeName(raw);
    // One slash goes, and a name of just "/" stays as it is rather than becoming empty. Since
    // "shop/" becomes "shop", a folder "shop/" and a file "shop" count as the same name in
    // readListing().
    if (entry.path.size() > 1 && entry.path.endsWith(u'/'))
        entry.path.chop(1);
    const mode_t type = archive_entry_filetype(header);
    // A hard link is tested apart from the type bits, since it can carry those of a plain file.
    if (archive_entry_hardlink(header)
        || (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK))
        refuse(QStringLiteral("The archive holds %1, which is no file, folder or link.")
                   .arg(quoted(entry.path)));
    entry.kind = type == AE_IFDIR ? EntryKind::folder
        : type == AE_IFLNK        ? EntryKind::link
                                  : EntryKind::file;
    // An unset or negative size is listed as 0, and writeFile() then refuses the entry at its
    // first byte. Folders and links keep 0 as well, so they add nothing to totalBytes.
    if (entry.kind == EntryKind::file && archive_entry_size_is_set(header))
        entry.size = std::max<qint64>(archive_entry_size(header), 0);
    if (entry.kind == EntryKind::link) {
        const char *target = archive_entry_symlink(header);
        entry.linkTarget = target ? QFile::decodeName(target) : QString();
    }
    return entry;
}

bool isSkipped(const QString &path, const QStringList &prefixes)
{
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&path](const QString &prefix) { return path.startsWith(prefix); });
}

Listing readListing(const QString &archive, const QStringList &skippedPrefixes)
{
    if (const std::optional<QString> &unloadable = LibArchive::loadError())
        refuse(*unloadable);
    Reader reader(archive);
    Listing listing;
    listing.archiveBytes = QFileInfo(archive).size();
    QSet<QString> seen;
    while (archive_entry *header = reader.next()) {
        Entry entry = entryOf(header);
        // Comes before the duplicate test and the sum, so skipped names neither clash nor count.
        // extract() has to skip by the same test, or its index would drift from this list.
        if (isSkipped(entry.path, skippedPrefixes))
            continue;
        if (seen.contains(entry.path))
            refuse(QStringLiteral("The archive holds %1 twice.").arg(quoted(entry.path)));
        seen.insert(entry.path);
        listing.totalBytes += entry.size;
        listing.entries.append(std::move(entry));
    }
    return listing;
}

// The folders of the entry being written, each opened from the one above without following a
// link. Entries come in tree order, so only the changed tail of the path is opened again.
class FolderChain
{
public:
    explicit FolderChain(const QString &target)
        : m_base(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (!m_base.isValid())
            refuse(QStringLiteral("Could not open %1: %2").arg(target, systemError(errno)));
    }

    int base() const { return m_base.get(); }

    // The folder made of the first `count` parts, created (0700) where missing.
    int open(const QStringList &parts, qsizetype count)
    {
        // Example: after "shop/public/img", a call for "shop/src" keeps one part, drops the
        // descriptors of public and img, and opens src below shop. Names and descriptors are cut
        // together, as index i in one belongs to index i in the other.
        qsizetype same = 0;
        while (same < count && same < qsizetype(m_fds.size()) && m_names.at(same) == parts.at(same))
            ++same;
        m_fds.resize(size_t(same));
        m_names.resize(same);
        for (qsizetype i = same; i < count; ++i) {
            const int above = i == 0 ? m_base.get() : m_fds.back().get();
            const QByteArray name = QFile::encodeName(parts.at(i));
            // A name that exists is no error yet, because the chain may come back to a folder it
            // made. The openat() that follows decides: it fails for a link or anything else that
            // is no folder.
            if (::mkdirat(above, name.constData(), 0700) == 0)
                m_created.append(parts.mid(0, i + 1).join(u'/'));
            else if (errno != EEXIST)
                refuse(QStringLiteral("Could not create %1: %2")
                           .arg(parts.mid(0, i + 1).join(u'/'), systemError(errno)));
            UniqueFd fd(
                ::openat(above, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.isValid())
                refuse(QStringLiteral("Could not open %1: %2")
                           .arg(parts.mid(0, i + 1).join(u'/'), systemError(errno)));
            m_fds.push_back(std::move(fd));
            m_names.append(parts.at(i));
        }
        // With no parts this is the target itself, as for a file at the archive's top. The chain
        // still owns the descriptor, and the next call may drop it.
        return count == 0 ? m_base.get() : m_fds.at(size_t(count - 1)).get();
    }

    // Every folder this chain created, in the order of creation.
    const QStringList &created() const { return m_created; }

private:
    UniqueFd m_base;
    std::vector<UniqueFd> m_fds;
    QStringList m_names;
    QStringList m_created;
};

struct FolderFinish
{
    QString path;
    mode_t mode = 0755;
    std::optional<timespec> modified;
};

std::optional<timespec> modifiedTime(archive_entry *header)
{
    if (!archive_entry_mtime_is_set(header))
        return std::nullopt;
    return timespec {archive_entry_mtime(header), archive_entry_mtime_nsec(header)};
}

mode_t permissionsOf(archive_entry *header, mode_t fallback)
{
    // Set-user and set-group bits are never put back.
    const mode_t mode = archive_entry_perm(header) & 01777;
    // Only permission and sticky bits get this far: 04755 becomes 0755. Zero counts as no mode
    // recorded and gives the fallback, 0644 for files and 0755 for folders.
    return mode == 0 ? fallback : mode;
}

void writeFile(Reader &reader, archive_entry *header, int folder, const QString &name,
               const Entry &listed, Tree::ProgressReport &report)
{
    // O_EXCL makes an existing name, a link included, an error instead of something to write
    // through. The mode stays 0600 until the bytes are in; fchmod() then sets the final one, which
    // the umask does not reduce.
    UniqueFd fd(::openat(folder, QFile::encodeName(name).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid())
        refuse(QStringLiteral("Could not create %1: %2").arg(listed.path, systemError(errno)));
    qint64 written = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader.handle(), &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            reader.fail();
        // Blocks have to move forward and end within the listed size, tested before any byte of
        // them is written: with 100 bytes listed, a block of 30 at offset 80 would end at 110 and
        // is refused.
        if (offset < written || offset + qint64(size) > listed.size)
            refuse(QStringLiteral("The archive holds more bytes in %1 than its listing says.")
                       .arg(quoted(listed.path)));
        const char *bytes = static_cast<const char *>(block);
        size_t left = size;
        off_t at = offset;
        while (left > 0) {
            // A short write moves on by what was taken; an interrupted one is tried again. Writing
            // by position leaves a gap between blocks as a hole that reads as zeros.
            const ssize_t done = ::pwrite(fd.get(), bytes, left, at);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                refuse(
                    QStringLiteral("Could not write %1: %2").arg(listed.path, systemError(errno)));
            bytes += done;
            left -= size_t(done);
            at += done;
        }
        // Counts a gap as done too: after 40 bytes, a block of 30 at offset 50 adds 40 and brings
        // written to 80, so the sum over a whole file is its listed size.
        report.add(offset + qint64(size) - written);
        written = offset + qint64(size);
    }
    if (written != listed.size)
        refuse(QStringLiteral("The archive ends inside %1.").arg(quoted(listed.path)));
    ::fchmod(fd.get(), permissionsOf(header, 0644));
    if (const std::optional<timespec> modified = modifiedTime(header)) {
        const timespec times[2] = {*modified, *modified};
        ::futimens(fd.get(), times);
    }
    if (::close(fd.release()) != 0)
        refuse(QStringLiteral("Could not write %1: %2").arg(listed.path, systemError(errno)));
}

// Modes and times of folders go last, deepest first: a folder without write permission would
// otherwise refuse its own entries.
void finishFolders(int base, QList<FolderFinish> folders)
{
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FolderFinish &a, const FolderFinish &b) {
                         // The number of slashes is the depth: "shop/public/img" has 2 and goes
                         // before "shop/public" with 1. The paths are looked up anew from base, so
                         // a parent that lost its search permission first would bar the way to its
                         // children.
                         return a.path.count(u'/') > b.path.count(u'/');
                     });
    for (const FolderFinish &folder : folders) {
        const QByteArray path = QFile::encodeName(folder.path);
        ::fchmodat(base, path.constData(), folder.mode, 0);
        if (folder.modified) {
            const timespec times[2] = {*folder.modified, *folder.modified};
            ::utimensat(base, path.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
}

qint64 freeBytesAt(const QString &folder)
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        refuse(QStringLiteral("Could not read the free space at %1: %2")
                   .arg(folder, systemError(errno)));
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace

Listing list(const QString &archive)
{
    return readListing(archive, {});
}

Listing extract(const QString &archive, const QString &target, const ExtractOptions &options)
{
    const Listing listing = readListing(archive, options.skippedPrefixes);
    Tree::checkListing(listing, options);
    Tree::checkSize(listing, options.limits, freeBytesAt(target));

    FolderChain chain(target);
    Tree::ProgressReport report(options.progress, listing.totalBytes);
    QHash<QString, FolderFinish> folders;
    Reader reader(archive);
    qsizetype index = 0;
    while (archive_entry *header = reader.next()) {
        const Entry entry = entryOf(header);
        if (isSkipped(entry.path, options.skippedPrefixes))
            continue;
        // The same file read twice must say the same; a listing that changed is not trusted.
        const Entry *listed = index < listing.entries.size() ? &listing.entries.at(index) : nullptr;
        // Counts only entries that are not skipped, as the listing does, so both passes stay in
        // step. One entry more than before gives a null listed; one fewer is caught by the count
        // after the loop.
        ++index;
        if (!listed || listed->path != entry.path || listed->kind != entry.kind
            || listed->linkTarget != entry.linkTarget || listed->size != entry.size)
            refuse(QStringLiteral("The archive changed while it was read."));
        const QStringList parts = entry.path.split(u'/');
        if (entry.kind == EntryKind::folder) {
            chain.open(parts, parts.size());
            folders.insert(entry.path,
                           {entry.path, permissionsOf(header, 0755), modifiedTime(header)});
            continue;
        }
        const int folder = chain.open(parts, parts.size() - 1);
        if (entry.kind == EntryKind::link) {
            if (::symlinkat(QFile::encodeName(entry.linkTarget).constData(), folder,
                            QFile::encodeName(parts.last()).constData())
                != 0)
                refuse(QStringLiteral("Could not create the link %1: %2")
                           .arg(entry.path, systemError(errno)));
            continue;
        }
        writeFile(reader, header, folder, parts.last(), *listed, report);
    }
    if (index != listing.entries.size())
        refuse(QStringLiteral("The archive changed while it was read."));
    // Folders the archive implies without listing them get the usual permissions.
    for (const QString &created : chain.created()) {
        // For an archive holding just "shop/a/b.txt", shop and shop/a get 0755 here in place of
        // the 0700 they were made with; a listed folder keeps the mode and time from its header.
        if (!folders.contains(created))
            folders.insert(created, {created, 0755, std::nullopt});
    }
    // Creating an entry changes the modification time of its folder, so the recorded times can be
    // set only once the last entry exists.
    finishFolders(chain.base(), folders.values());
    return listing;
}

} // namespace ZipArchive
