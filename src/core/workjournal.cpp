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

// What a record file holds, checked once as it is read.
struct Record
{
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
        Record record {object.value(u"path").toString(), object.value(u"kind").toString(),
                       object.value(u"token").toString().toLatin1()};
        const bool hexToken = record.token.size() == 32
            && std::all_of(record.token.cbegin(), record.token.cend(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (!hexToken || record.kind.isEmpty() || !QDir::isAbsolutePath(record.path)
            || QDir::cleanPath(record.path) != record.path || record.path == u"/")
            return std::nullopt;
        return record;
    }
};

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

UniqueFd openFolder(const QString &path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes the work folder open at `folderFd`, its owner file last so that whatever a failure
// leaves still carries its proof. True when the folder is gone.
bool removeWorkFolder(const QString &path, int folderFd)
{
    if (!removeContentsAt(folderFd, QFile::encodeName(FolderLock::fileName).constData()))
        return false;
    // rmdir removes an empty folder only: whatever was put at the path meanwhile stays.
    return ::rmdir(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace

WorkJournal::WorkJournal(QString folder)
    : m_folder(std::move(folder))
{ }

WorkJournal::Folder::Folder(const WorkJournal &journal, const QString &path, const QString &kind)
    : m_path(QDir::cleanPath(path))
{
    if (!QDir::isAbsolutePath(m_path))
        throw std::runtime_error(
            QStringLiteral("Not an absolute path: %1").arg(path).toStdString());
    const QByteArray token = newToken();
    if (::mkdir(QFile::encodeName(m_path).constData(), 0700) != 0)
        throw failure(QStringLiteral("Could not create the folder"), m_path, errno);
    try {
        m_lock.emplace(m_path, token);
    } catch (...) {
        QFile::remove(m_path + u'/' + FolderLock::fileName);
        ::rmdir(QFile::encodeName(m_path).constData());
        throw;
    }

    // The record is written last: a record always names a folder with its token and its lock.
    m_record = journal.folder() + u'/' + QString::fromLatin1(token) + QStringLiteral(".json");
    const QJsonObject record {{QStringLiteral("path"), m_path},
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
        const UniqueFd folder = openFolder(m_path);
        if (folder.isValid())
            removeWorkFolder(m_path, folder.get());
        throw std::runtime_error(QStringLiteral("Could not record the work folder %1: %2")
                                     .arg(m_path, reason)
                                     .toStdString());
    }
}

WorkJournal::Folder::~Folder()
{
    const UniqueFd folder = openFolder(m_path);
    const bool gone = folder.isValid() ? removeWorkFolder(m_path, folder.get()) : errno == ENOENT;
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
        const UniqueFd folder = openFolder(record->path);
        if (!folder.isValid()) {
            // Gone, or something other than a folder stands there now: nothing is ours.
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                QFile::remove(recordFile);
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
            if (removeWorkFolder(record->path, folder.get())) {
                removed.append(record->path);
                QFile::remove(recordFile);
            }
            break;
        }
    }
    return removed;
}
