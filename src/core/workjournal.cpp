// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/workjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr qint64 recordSizeCap = 64 * 1024;

// Both paths absolute and clean, `path` strictly below `base`.
bool isBelow(const QString &base, const QString &path)
{
    const auto clean = [](const QString &p) {
        return QDir::isAbsolutePath(p) && QDir::cleanPath(p) == p;
    };
    if (!clean(base) || !clean(path) || path == base)
        return false;
    return base == u"/" || path.startsWith(base + u'/');
}

// What a record file holds, checked once as it is read.
struct Record
{
    // The folder the walk to `path` starts from; "/" for a record written without one.
    QString base;
    QString path;
    QString kind;
    QByteArray token;

    static std::optional<Record> read(const QString &file)
    {
        // A record is a plain file of the journal's own: a link in its place is not followed.
        UniqueFd fd(::open(QFile::encodeName(file).constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        QFile input;
        if (!fd.isValid() || !input.open(fd.get(), QIODevice::ReadOnly))
            return std::nullopt;
        const QJsonObject object = QJsonDocument::fromJson(input.read(recordSizeCap)).object();
        Record record {object.value(u"base").toString(QStringLiteral("/")),
                       object.value(u"path").toString(), object.value(u"kind").toString(),
                       object.value(u"token").toString().toLatin1()};
        const bool hexToken = record.token.size() == 32
            && std::all_of(record.token.cbegin(), record.token.cend(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (!hexToken || record.kind.isEmpty() || !isBelow(record.base, record.path))
            return std::nullopt;
        return record;
    }
};

// The folder holding a work folder, reached from the folder the application made it in, and
// the work folder's name in it.
struct Place
{
    UniqueFd parent;
    QByteArray name;
};

// Opens `base` (a folder the application chose, as the system finds it) and walks down to the
// parent of `path` one name at a time, never through a link: a folder swapped for a link on the
// way fails with ELOOP (or ENOTDIR), which errno holds on failure as for any other.
std::optional<Place> walkToParent(const QString &base, const QString &path)
{
    UniqueFd current(
        ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid())
        return std::nullopt;
    QStringList names = path.mid(base == u"/" ? 1 : base.size() + 1).split(u'/');
    const QByteArray name = QFile::encodeName(names.takeLast());
    for (const QString &folder : std::as_const(names)) {
        UniqueFd next(::openat(current.get(), QFile::encodeName(folder).constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid())
            return std::nullopt;
        current = std::move(next);
    }
    return Place {std::move(current), name};
}

QByteArray newToken()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex();
}

std::runtime_error failure(const QString &what, const QString &path, int error)
{
    return std::runtime_error(QStringLiteral("%1 %2: %3")
                                  .arg(what, path, QString::fromLocal8Bit(std::strerror(error)))
                                  .toStdString());
}

bool removeEntryAt(int parentFd, const char *name);

// Empties the folder open at `folderFd` without following a link anywhere; `last` goes after
// everything else, and only when everything else went. True when the folder is empty.
bool removeContentsAt(int folderFd, const char *last = nullptr)
{
    std::vector<std::string> names;
    {
        const int listingFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
        if (!listing) {
            if (listingFd >= 0)
                ::close(listingFd);
            return false;
        }
        while (const dirent *entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && (!last || name != last))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    bool removed = true;
    for (const std::string &name : names)
        removed = removeEntryAt(folderFd, name.c_str()) && removed;
    if (removed && last && ::unlinkat(folderFd, last, 0) != 0 && errno != ENOENT)
        removed = false;
    return removed;
}

bool removeEntryAt(int parentFd, const char *name)
{
    struct stat status
    {
    };
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    // A folder swapped for a link since it was looked at fails to open here.
    const UniqueFd folder(
        ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid() || !removeContentsAt(folder.get()))
        return false;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

UniqueFd openFolderAt(const Place &place)
{
    return UniqueFd(::openat(place.parent.get(), place.name.constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes the work folder open at `folderFd`, its owner file last so that whatever a failure
// leaves still carries its proof. True when the folder is gone.
bool removeWorkFolder(const Place &place, int folderFd)
{
    if (!removeContentsAt(folderFd, QFile::encodeName(FolderLock::fileName).constData()))
        return false;
    // Removes an empty folder only: whatever was put at the name meanwhile stays.
    return ::unlinkat(place.parent.get(), place.name.constData(), AT_REMOVEDIR) == 0
        || errno == ENOENT;
}

// Removes the work folder at `path` below `base`; true when it is gone.
bool removeWorkFolder(const QString &base, const QString &path)
{
    const std::optional<Place> place = walkToParent(base, path);
    if (!place)
        return errno == ENOENT;
    const UniqueFd folder = openFolderAt(*place);
    if (!folder.isValid())
        return errno == ENOENT;
    return removeWorkFolder(*place, folder.get());
}

} // namespace

WorkJournal::WorkJournal(QString folder)
    : m_folder(std::move(folder))
{ }

WorkJournal::Folder::Folder(const WorkJournal &journal, const QString &base, const QString &path,
                            const QString &kind)
    : m_base(QDir::cleanPath(base))
    , m_path(QDir::cleanPath(path))
{
    if (!isBelow(m_base, m_path))
        throw std::runtime_error(
            QStringLiteral("Not an absolute path below %1: %2").arg(base, path).toStdString());
    const QByteArray token = newToken();
    const std::optional<Place> place = walkToParent(m_base, m_path);
    if (!place || ::mkdirat(place->parent.get(), place->name.constData(), 0700) != 0)
        throw failure(QStringLiteral("Could not create the folder"), m_path, errno);
    try {
        m_lock.emplace(m_path, token);
    } catch (...) {
        if (const UniqueFd folder = openFolderAt(*place); folder.isValid())
            ::unlinkat(folder.get(), QFile::encodeName(FolderLock::fileName).constData(), 0);
        ::unlinkat(place->parent.get(), place->name.constData(), AT_REMOVEDIR);
        throw;
    }

    // The record is written last: a record always names a folder with its token and its lock.
    m_record = journal.folder() + u'/' + QString::fromLatin1(token) + QStringLiteral(".json");
    const QJsonObject record {{QStringLiteral("base"), m_base},
                              {QStringLiteral("path"), m_path},
                              {QStringLiteral("kind"), kind},
                              {QStringLiteral("token"), QString::fromLatin1(token)}};
    QSaveFile file(m_record);
    const bool written = QDir().mkpath(journal.folder())
        && QFile::setPermissions(journal.folder(),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        && file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    if (!written) {
        const QString reason = file.errorString();
        if (const UniqueFd folder = openFolderAt(*place); folder.isValid())
            removeWorkFolder(*place, folder.get());
        throw std::runtime_error(QStringLiteral("Could not record the work folder %1: %2")
                                     .arg(m_path, reason)
                                     .toStdString());
    }
}

WorkJournal::Folder::~Folder()
{
    const bool gone = removeWorkFolder(m_base, m_path);
    m_lock.reset();
    if (gone)
        QFile::remove(m_record);
}

QStringList WorkJournal::sweep(const QStringList &kinds) const
{
    QStringList removed;
    const QDir journal(m_folder);
    for (const QString &name :
         journal.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden)) {
        const QString recordFile = journal.filePath(name);
        const std::optional<Record> record = Record::read(recordFile);
        if (!record || !kinds.contains(record->kind))
            continue;
        // Gone, or something other than a folder stands on the way or in its place now
        // (a link to another folder, however alike): nothing there is ours.
        const auto forget = [&recordFile]() {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                QFile::remove(recordFile);
        };
        const std::optional<Place> place = walkToParent(record->base, record->path);
        if (!place) {
            forget();
            continue;
        }
        const UniqueFd folder = openFolderAt(*place);
        if (!folder.isValid()) {
            forget();
            continue;
        }
        std::optional<FolderLock> lock;
        switch (FolderLock::claim(folder.get(), record->token, lock)) {
        case FolderLock::Owner::live:
            break;
        case FolderLock::Owner::unknown:
            // The folder at the path is not the one recorded: it stays, the record goes.
            QFile::remove(recordFile);
            break;
        case FolderLock::Owner::gone:
            if (removeWorkFolder(*place, folder.get())) {
                removed.append(record->path);
                QFile::remove(recordFile);
            }
            break;
        }
    }
    return removed;
}
