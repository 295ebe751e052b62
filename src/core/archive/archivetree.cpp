// SPDX-License-Identifier: GPL-3.0-or-later
// The tree an archive builds: names, kinds, links and sizes checked before anything is written,
// and the links of an unpacked tree followed on the disk.
#include "core/archive/archivetree.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZipArchive::Tree {

namespace {

// Applies one link-following routine to two sources. leadsInside works on path parts alone and
// asks a lookup where links point; checkListing answers from the entries of the listing,
// checkLinksStayInside from the disk. checkSize is independent of both and compares totals. Each
// check reports a violation by throwing ArchiveError, so a normal return means that nothing was
// refused.
constexpr int maxLinkHops = 40;

[[noreturn]] void refuse(const QString &message)
{
    throw ArchiveError(message);
}

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The path of the folder an entry lies in, "" at the top.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QStringList partsOf(const QString &path)
{
    // Splitting an empty text would give one empty part, and an entry at the top would then count
    // as one level deep in leadsInside.
    return path.isEmpty() ? QStringList() : path.split(u'/');
}

void checkName(const QString &path, const ExtractOptions &options)
{
    // Empty parts are kept by the split, so "a//b" and "a/" are refused below as unusable names.
    // Folder entries must therefore arrive without a trailing slash.
    const QStringList parts = path.split(u'/');
    if (path.startsWith(u'/') || parts.contains(QStringLiteral("..")))
        refuse(QStringLiteral("The archive holds an entry that leads out of its folder: ") + path);
    if (parts.contains(QString()) || parts.contains(QStringLiteral(".")))
        refuse(QStringLiteral("The archive holds an entry with an unusable name: ") + path);
    if (!options.topFolder.isEmpty() && parts.first() != options.topFolder)
        refuse(QStringLiteral("The archive holds an entry outside the folder %1: %2")
                   .arg(quoted(options.topFolder), path));
}

} // namespace

QString quoted(const QString &name)
{
    return u'\u201C' + name + u'\u201D';
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Walks the target part by part, with `from` as the current position. From shop/public with floor
// 1, "../storage" steps up to shop and ends at shop/storage, which is inside; "../../x" reaches
// shop, may not go higher and gives false. The test runs at every step, so a path that leaves and
// comes back is refused too.
bool leadsInside(QStringList from, const QString &target, qsizetype floor, const LinkLookup &linkAt)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // The parts still to walk, the next one last.
    QStringList pending = target.split(u'/');
    // Reversed so that takeLast() yields the parts in reading order.
    std::reverse(pending.begin(), pending.end());
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeLast();
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (from.size() <= floor)
                return false;
            from.removeLast();
            continue;
        }
        from.append(part);
        // Asked for each part and not just the last, because a link in the middle of the path
        // redirects everything after it. A path the lookup does not know counts as an ordinary
        // name, so a target that does not exist is no reason to refuse.
        const std::optional<QString> next = linkAt(from.join(u'/'));
        if (!next)
            continue;
        // The hop count also ends loops: with a -> b and b -> a the walk would never finish
        // without it.
        if (++hops > maxLinkHops || next->isEmpty() || next->startsWith(u'/'))
            return false;
        // A link's target is relative to the folder the link lies in, so the link's own name comes
        // off first.
        from.removeLast();
        QStringList parts = next->split(u'/');
        std::reverse(parts.begin(), parts.end());
        // The new parts go on top of those still waiting. If "a/b" is walked and a links to "c/d",
        // b is pending, d and c are added, and the walk goes on with c, d, b.
        pending.append(parts);
    }
    return true;
}

void checkListing(const Listing &listing, const ExtractOptions &options)
{
    QHash<QString, const Entry *> byPath;
    byPath.reserve(listing.entries.size());
    for (const Entry &entry : listing.entries) {
        // All names are checked and indexed before any link is followed, since a link may lead
        // through an entry listed after it.
        checkName(entry.path, options);
        byPath.insert(entry.path, &entry);
    }
    // With a top folder set, links must stay within that folder and not merely within the place it
    // is unpacked to.
    const qsizetype floor = options.topFolder.isEmpty() ? 0 : 1;
    const LinkLookup linkAt = [&byPath](const QString &path) -> std::optional<QString> {
        const Entry *entry = byPath.value(path);
        if (entry && entry->kind == EntryKind::link)
            return entry->linkTarget;
        return std::nullopt;
    };
    for (const Entry &entry : listing.entries) {
        if (entry.path == options.topFolder && entry.kind != EntryKind::folder)
            refuse(QStringLiteral("The archive holds a %1 in place of its folder %2.")
                       .arg(entry.kind == EntryKind::link ? QStringLiteral("link")
                                                          : QStringLiteral("file"),
                            quoted(options.topFolder)));
        // Nothing may be written through a link or below a file.
        for (QString folder = folderOf(entry.path); !folder.isEmpty(); folder = folderOf(folder)) {
            // Climbs through all the folders above: for a/b/c it looks at a/b, then a. A folder
            // that has no entry of its own is accepted.
            const Entry *above = byPath.value(folder);
            if (above && above->kind != EntryKind::folder)
                refuse(QStringLiteral("The archive holds %1 below its %2 %3.")
                           .arg(quoted(entry.path),
                                above->kind == EntryKind::link ? QStringLiteral("link")
                                                               : QStringLiteral("file"),
                                quoted(folder)));
        }
        if (entry.kind != EntryKind::link)
            continue;
        if (!options.linksAllowed)
            refuse(QStringLiteral("The archive holds a link: ") + entry.path);
        if (!leadsInside(partsOf(folderOf(entry.path)), entry.linkTarget, floor, linkAt))
            refuse(QStringLiteral("The archive holds a link that leads out of its folder: %1 -> %2")
                       .arg(entry.path, entry.linkTarget));
    }
}

void checkSize(const Listing &listing, const Limits &limits, qint64 freeBytes)
{
    const qint64 total = listing.totalBytes;
    // The ratio counts only once the total exceeds ratioAllowance, so small archives may compress
    // well. With a maxRatio of 100, an archive of 1,000 bytes could unpack to 100,000 beyond that
    // allowance. An archive size of 0 is taken as 1.
    if (total > limits.ratioAllowance
        && double(total) > limits.maxRatio * double(std::max<qint64>(listing.archiveBytes, 1)))
        refuse(QStringLiteral("The archive would unpack to %1 from %2, more than %3 times its "
                              "size: no real project compresses that well.")
                   .arg(sizeText(total), sizeText(listing.archiveBytes))
                   .arg(limits.maxRatio));
    // A set maxTotalBytes replaces the free space entirely; the two are not combined. A total
    // equal to the room still passes.
    const qint64 room = limits.maxTotalBytes.value_or(freeBytes);
    if (total > room)
        refuse(
            QStringLiteral("The archive unpacks to %1, but only %2 %3 free.")
                .arg(sizeText(total), sizeText(room),
                     limits.maxTotalBytes ? QStringLiteral("are allowed") : QStringLiteral("are")));
}

} // namespace ZipArchive::Tree

namespace ZipArchive {

namespace {

// Reads a folder's entries by their type as the folder reports it; links are never entered.
void walk(const QByteArray &folder, const QString &relative,
          const std::function<void(const QString &path, const QByteArray &full)> &onLink)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        throw ArchiveError(QStringLiteral("Could not read the folder %1: %2")
                               .arg(QFile::decodeName(folder), Tree::systemError(errno)));
    // Subfolders are collected and entered after closedir, so the recursion does not keep a handle
    // open for every level.
    QList<std::pair<QByteArray, QString>> folders;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray full = folder + '/' + name;
        const QString path = relative.isEmpty() ? QFile::decodeName(name)
                                                : relative + u'/' + QFile::decodeName(name);
        unsigned char type = item->d_type;
        // Some file systems do not report a type here. lstat looks at the link itself, where stat
        // would report what it points to and hide the link.
        if (type == DT_UNKNOWN) {
            struct stat info
            {
            };
            if (::lstat(full.constData(), &info) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK)
            onLink(path, full);
        else if (type == DT_DIR)
            folders.append({full, path});
    }
    ::closedir(dir);
    for (const auto &[full, path] : folders)
        walk(full, path, onLink);
}

std::optional<QString> readLink(const QByteArray &path)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return std::nullopt;
    // readlink writes no terminating zero, so the length it returns has to cut the buffer.
    target.truncate(length);
    return QFile::decodeName(target);
}

} // namespace

void checkLinksStayInside(const QString &folder)
{
    const QByteArray root = QFile::encodeName(folder);
    const Tree::LinkLookup linkAt = [&root](const QString &path) -> std::optional<QString> {
        const QByteArray full = root + '/' + QFile::encodeName(path);
        struct stat info
        {
        };
        // Files, folders and paths that do not exist are no links, so leadsInside walks on through
        // them as plain names.
        if (::lstat(full.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return std::nullopt;
        // A link that cannot be read leads nowhere we could vouch for.
        return readLink(full).value_or(QStringLiteral("/"));
    };
    walk(root, QString(), [&](const QString &path, const QByteArray &full) {
        // An unreadable link becomes an empty target, which leadsInside refuses.
        const QString target = readLink(full).value_or(QString());
        const qsizetype slash = path.lastIndexOf(u'/');
        const QStringList from = slash < 0 ? QStringList() : path.left(slash).split(u'/');
        // Paths are relative to the unpacked folder, so floor 0 makes that folder the boundary.
        // For a link at public/storage the walk starts in public: "../data" stays inside,
        // "../../data" does not.
        if (!Tree::leadsInside(from, target, 0, linkAt))
            throw ArchiveError(
                QStringLiteral("The unpacked folder holds a link that leads out of it: %1 -> %2")
                    .arg(path, target));
    });
}

} // namespace ZipArchive
