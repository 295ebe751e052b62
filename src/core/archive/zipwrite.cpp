// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a folder into a ZIP archive the way `zip -r -y` does: folders, files, and links stored
// as links; the tree is read first so that the progress knows the whole.
#include "core/archive/archivetree.h"
#include "core/archive/libarchiveondemand.h"
#include "core/archive/ziparchive.h"
#include "core/uniquefd.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ZipArchive {

namespace {

using Tree::systemError;

// Stores one folder tree as a new ZIP file. writeFolder() first reads the whole tree into a flat
// list, sums the bytes to come, and only then creates the archive, so a new archive placed inside
// the folder is not in its own list. Writer wraps the library handle and turns its bad results
// into exceptions; writeItems() goes through the list in order, and storeFile() feeds it a file's
// bytes. An exception during the writing removes the new file and goes on to the caller.
[[noreturn]] void fail(const QString &message)
{
    throw ArchiveError(message);
}

struct Item
{
    QByteArray name; // below the parent, as stored ("shop/public")
    struct stat info
    {
    };
    QByteArray linkTarget;
};

// The folder's tree below `name`, the folder itself first, each folder before its entries.
// Links are read, never followed; pipes, sockets and devices are passed over.
void collect(int parentFd, const QByteArray &leaf, const QByteArray &name, QList<Item> &items)
{
    Item item;
    item.name = name;
    if (::fstatat(parentFd, leaf.constData(), &item.info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read: nothing to store.
        if (errno == ENOENT)
            return;
        fail(QStringLiteral("Could not read %1: %2")
                 .arg(QFile::decodeName(name), systemError(errno)));
    }
    const mode_t type = item.info.st_mode & S_IFMT;
    if (type == S_IFLNK) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length
            = ::readlinkat(parentFd, leaf.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            fail(QStringLiteral("Could not read the link %1: %2")
                     .arg(QFile::decodeName(name), systemError(errno)));
        // readlinkat() adds no closing zero and returns the length: for "../logs" that is 7, and
        // the rest of the 4096 bytes is cut off.
        target.truncate(length);
        item.linkTarget = target;
        items.append(std::move(item));
        return;
    }
    if (type == S_IFREG) {
        items.append(std::move(item));
        return;
    }
    if (type != S_IFDIR)
        return;
    items.append(std::move(item));
    const int fd
        = ::openat(parentFd, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the DIR owns the descriptor and closedir() closes both; only when fdopendir()
    // fails is fd still ours to close. errno is saved before that, because close() may change it.
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("Could not read the folder %1: %2")
                 .arg(QFile::decodeName(name), systemError(error)));
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
    QList<QByteArray> children;
    while (const dirent *child = ::readdir(dir)) {
        const QByteArray childName(child->d_name);
        if (childName != "." && childName != "..")
            children.append(childName);
    }
    // Uses the parameter name, since item was moved into the list. Each level keeps its folder
    // open while its children are read, so depth costs one descriptor a level.
    for (const QByteArray &child : children)
        collect(::dirfd(dir), child, name + '/' + child, items);
}

class Writer
{
public:
    explicit Writer(int fd)
        : m_handle(archive_write_new())
    {
        // The test stops at the first step that fails, and ARCHIVE_FATAL makes check() throw with
        // that step's text. The format comes before its compression setting, and the opening comes
        // last. Blocks are 65536 bytes; the 1 for the last block keeps the file's end from being
        // padded.
        if (!m_handle || archive_write_set_format_zip(m_handle) != ARCHIVE_OK
            || archive_write_zip_set_compression_deflate(m_handle) != ARCHIVE_OK
            || archive_write_set_bytes_per_block(m_handle, 1 << 16) != ARCHIVE_OK
            || archive_write_set_bytes_in_last_block(m_handle, 1) != ARCHIVE_OK
            || archive_write_open_fd(m_handle, fd) != ARCHIVE_OK)
            check(ARCHIVE_FATAL);
    }
    ~Writer() { archive_write_free(m_handle); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void header(archive_entry *entry) { check(archive_write_header(m_handle, entry)); }
    void data(const char *bytes, qint64 size)
    {
        while (size > 0) {
            const la_ssize_t written = archive_write_data(m_handle, bytes, size_t(size));
            // Zero counts as failure too, because the loop would make no headway with it.
            if (written <= 0)
                check(ARCHIVE_FATAL);
            bytes += written;
            size -= written;
        }
    }
    void close() { check(archive_write_close(m_handle)); }

private:
    void check(int status) const
    {
        if (status >= ARCHIVE_WARN)
            return;
        const char *text = m_handle ? archive_error_string(m_handle) : nullptr;
        fail(QStringLiteral("The archive could not be written: ")
             + (text ? QString::fromUtf8(text) : QStringLiteral("out of memory.")));
    }

    archive *m_handle;
};

// Stores a file's bytes: as many as it had when opened, zeros for any it lost meanwhile.
void storeFile(Writer &writer, archive_entry *entry, const QByteArray &path, const Item &item,
               Tree::ProgressReport &report)
{
    // O_NONBLOCK keeps the opening from hanging when a pipe has taken the file's place; O_NOFOLLOW
    // makes a link there an error.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0)
        fail(QStringLiteral("Could not read %1: %2")
                 .arg(QFile::decodeName(item.name), systemError(errno)));
    // Replaced by something else since it was listed: left out, as a pipe would be.
    if (!S_ISREG(info.st_mode))
        return;
    // The size comes from the open file, not from item, because the file may have changed or be a
    // replacement. Once the header has announced it, exactly this many bytes have to follow.
    archive_entry_set_size(entry, info.st_size);
    writer.header(entry);
    QByteArray buffer(1 << 18, Qt::Uninitialized);
    qint64 left = info.st_size;
    while (left > 0) {
        // Reads no further than the announced size, so bytes added to the file meanwhile are left
        // out.
        const ssize_t got
            = ::read(fd.get(), buffer.data(), size_t(std::min<qint64>(left, buffer.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(QStringLiteral("Could not read %1: %2")
                     .arg(QFile::decodeName(item.name), systemError(errno)));
        // The file ended early: with 300000 bytes announced and 200000 read, 100000 zeros go out,
        // so the entry still has the length in its header.
        if (got == 0) {
            buffer.fill('\0');
            while (left > 0) {
                const qint64 part = std::min<qint64>(left, buffer.size());
                writer.data(buffer.constData(), part);
                left -= part;
            }
            break;
        }
        writer.data(buffer.constData(), got);
        left -= got;
        report.add(got);
    }
}

void writeItems(Writer &writer, const QByteArray &parent, const QList<Item> &items,
                const WriteOptions &options, qint64 total)
{
    Tree::ProgressReport report(options.progress, total);
    const std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(),
                                                                          archive_entry_free);
    for (const Item &item : items) {
        const QString name = QFile::decodeName(item.name);
        if (options.omitted.contains(name))
            continue;
        // One entry object serves all items; without this, an item could carry along the link
        // target or size of an earlier one.
        archive_entry_clear(entry.get());
        const mode_t type = item.info.st_mode & S_IFMT;
        archive_entry_set_pathname(entry.get(),
                                   (type == S_IFDIR ? item.name + '/' : item.name).constData());
        archive_entry_set_filetype(entry.get(),
                                   type == S_IFDIR       ? AE_IFDIR
                                       : type == S_IFLNK ? AE_IFLNK
                                                         : AE_IFREG);
        archive_entry_set_perm(entry.get(), item.info.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), item.info.st_mtim.tv_sec, item.info.st_mtim.tv_nsec);
        if (type == S_IFLNK) {
            archive_entry_set_symlink(entry.get(), item.linkTarget.constData());
            writer.header(entry.get());
        } else if (type == S_IFDIR) {
            writer.header(entry.get());
        } else {
            // A replaced file keeps the stored name, mode and time of the original and takes only
            // its bytes and size from the replacement.
            const QString replacement = options.replaced.value(name);
            storeFile(writer, entry.get(),
                      replacement.isEmpty() ? parent + '/' + item.name
                                            : QFile::encodeName(replacement),
                      item, report);
        }
    }
}

} // namespace

void writeFolder(const QString &parent, const QString &folderName, const QString &archive,
                 const WriteOptions &options)
{
    if (const std::optional<QString> &unloadable = LibArchive::loadError())
        fail(*unloadable);
    const QByteArray parentPath = QFile::encodeName(parent);
    const UniqueFd parentFd(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.isValid())
        fail(QStringLiteral("Could not open %1: %2").arg(parent, systemError(errno)));
    QList<Item> items;
    collect(parentFd.get(), QFile::encodeName(folderName), QFile::encodeName(folderName), items);
    // collect() returns quietly for a name that is gone, so a missing folder shows as an empty
    // list.
    if (items.isEmpty())
        fail(QStringLiteral("%1 does not exist.").arg(parent + u'/' + folderName));
    qint64 total = 0;
    for (const Item &item : items) {
        const QString name = QFile::decodeName(item.name);
        // Passes over what writeItems() will not read, and sizes a replacement by its own file, so
        // that progress is measured against the bytes to come.
        if (!S_ISREG(item.info.st_mode) || options.omitted.contains(name))
            continue;
        const QString replacement = options.replaced.value(name);
        total += replacement.isEmpty() ? item.info.st_size : QFileInfo(replacement).size();
    }

    const QByteArray path = QFile::encodeName(archive);
    // O_EXCL fails on an existing file, and since this lies before the try block, that file is not
    // unlinked.
    UniqueFd fd(
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.fileMode));
    if (!fd.isValid())
        fail(QStringLiteral("Could not create %1: %2").arg(archive, systemError(errno)));
    try {
        Writer writer(fd.get());
        writeItems(writer, parentPath, items, options, total);
        writer.close();
        // The archive counts as written only after this: fsync() pushes the bytes to the disk, and
        // close() may report a late write error. release() gives up the descriptor, so that fd
        // does not close it again.
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
            fail(QStringLiteral("Could not write %1: %2").arg(archive, systemError(errno)));
    } catch (...) {
        ::unlink(path.constData());
        throw;
    }
}

} // namespace ZipArchive
