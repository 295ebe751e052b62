// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/logexcerpts.h"

#include "core/uniquefd.h"
#include "diagnostics/redaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogExcerpts {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

bool isInside(const QString &folder, const QString &root)
{
    return !root.isEmpty()
        && (folder == root || folder.startsWith(root.endsWith(u'/') ? root : root + u'/'));
}

// The folder the descriptor is open on, as the kernel names it.
QString folderOf(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return {};
    return QFile::decodeName(QByteArray(buffer, length));
}

// Which file a name leads to, whatever the name.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Opens the file for reading when it is a regular file in one of the folders or below them. A
// link as the file itself is refused, and so is a file with a second name (a hard link may
// stand in the folder for a file outside); the folder is taken with its links followed and then
// compared, so a linked folder that leads elsewhere is refused too. The folder stays open from
// the check to the opening of the file: what is opened is in the folder that was checked.
bool openOwnFile(const QString &path, const QStringList &ownFolders, QFile &file,
                 FileIdentity &identity)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty())
        return false;
    const UniqueFd folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return false;
    const QString resolved = folderOf(folder.get());
    const bool own = !resolved.isEmpty()
        && std::any_of(ownFolders.cbegin(), ownFolders.cend(), [&resolved](const QString &root) {
               return isInside(resolved, QFileInfo(root).canonicalFilePath());
           });
    if (!own)
        return false;
    // Not blocking: a pipe put in a log's place must not hold the export until a writer comes.
    UniqueFd fd(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status
    {
    };
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_nlink > 1)
        return false;
    identity = {status.st_dev, status.st_ino};
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    fd.release();
    return true;
}

std::optional<QString> readTail(const QString &path, const QStringList &ownFolders,
                                FileIdentity &identity)
{
    QFile file;
    if (!openOwnFile(path, ownFolders, file, identity))
        return std::nullopt;
    const qint64 size = file.size();
    const qint64 start = size >= maxExcerptBytes ? size - maxExcerptBytes : 0;
    // One byte before the start says whether the tail begins a line.
    file.seek(start > 0 ? start - 1 : 0);
    QByteArray bytes = file.readAll();
    if (start > 0) {
        // The tail begins with a whole line: a cut line says nothing, and redaction cannot tell
        // a secret from the rest of its line without the line's beginning.
        const qsizetype lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
    }
    QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QMap<QString, QString> knownLogFiles(const QString &configDir, const QString &logDir,
                                     const QString &defaultPhpVersion)
{
    return {
        {QStringLiteral("calvora-debug.log"), configDir + QStringLiteral("/calvora_debug.log")},
        {QStringLiteral("nginx-access.log"), logDir + QStringLiteral("/nginx-access.log")},
        {QStringLiteral("nginx-error.log"), logDir + QStringLiteral("/nginx-error.log")},
        {QStringLiteral("php-fpm.log"),
         logDir + QStringLiteral("/php") + defaultPhpVersion + QStringLiteral("-fpm-global.log")},
        {QStringLiteral("php-xdebug-fpm.log"), logDir + QStringLiteral("/php") + defaultPhpVersion
                                                   + QStringLiteral("-xdebug-fpm-global.log")},
        {QStringLiteral("xdebug.log"),
         logDir + QStringLiteral("/xdebug-php") + defaultPhpVersion + QStringLiteral(".log")},
    };
}

QMap<QString, QString> collect(const QMap<QString, QString> &known, const QString &logDirectory)
{
    QMap<QString, QString> files = known;
    QDirIterator entries(logDirectory,
                         QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                             | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (files.size() < maxExcerpts && entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        // isFile() follows a link: ask about the link first.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        const QString extension = entry.suffix().toLower();
        if (extension != u"log" && extension != u"txt")
            continue;
        files.insert(entry.fileName(), entry.filePath());
    }
    return files;
}

std::optional<QString> tail(const QString &path, const QStringList &ownFolders)
{
    FileIdentity identity;
    return readTail(path, ownFolders, identity);
}

void write(const QMap<QString, QString> &known, const QString &logDirectory,
           const QStringList &ownFolders, const QString &bundleFolder, const Redaction &redaction)
{
    const QString logsFolder = bundleFolder + QStringLiteral("/logs");
    if (!QDir().mkpath(logsFolder))
        fail(QStringLiteral("Could not create the folder %1.").arg(logsFolder));
    const QMap<QString, QString> files = collect(known, logDirectory);
    // The known logs first: a file the folder scan finds again under its own name (the PHP-FPM
    // log) keeps its known name and goes in once.
    QList<std::pair<QString, QString>> ordered;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (known.value(it.key()) == it.value())
            ordered.append({it.key(), it.value()});
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (known.value(it.key()) != it.value())
            ordered.append({it.key(), it.value()});
    }
    QList<FileIdentity> taken;
    for (const auto &[key, path] : ordered) {
        FileIdentity identity;
        const std::optional<QString> text = readTail(path, ownFolders, identity);
        if (!text || taken.contains(identity))
            continue;
        taken.append(identity);
        QString name = key;
        name.replace(u'/', u'-');
        QSaveFile out(logsFolder + u'/' + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(redaction.apply(*text).toUtf8()) < 0
            || !out.commit())
            fail(out.errorString());
    }
}

} // namespace LogExcerpts
