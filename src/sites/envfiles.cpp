// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/envfiles.h"

#include "core/filelogger.h"
#include "core/projectfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace EnvFiles {

std::optional<QString> readUtf8File(const QString &path, QString *refusal)
{
    return ProjectFile::readUtf8(path, maxEnvFileBytes, refusal);
}

[[noreturn]] static void throwSystemError(const QString &what, int error)
{
    const QString message
        = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    throw std::runtime_error(message.toStdString());
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
static mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // Read whole: proc files report no size, so a line-by-line end test can stop at once.
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// Where a path's symbolic links lead in the end, so that a linked .env is replaced in place
// and the link stays a link. A loop gives up and writes to the last link's target.
static QString resolvedWriteTarget(const QString &path)
{
    QString target = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

// Writes into a new file beside the target and renames it over the target, so that a reader
// sees the old or the new text, never half of one. The target's mode and owner are kept; a new
// file gets the usual mode for the process's mask.
void writeFileAtomically(const QString &path, const QByteArray &data)
{
    const QString target = resolvedWriteTarget(path);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat existing
    {
    };
    const bool existed = ::stat(targetName.constData(), &existing) == 0;
    const mode_t mode = existed ? (existing.st_mode & 07777) : (0666 & ~currentUmask());

    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.env.calvora-tmp-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throwSystemError(QStringLiteral("Could not create a file in ") + folder, errno);

    auto fail = [&](const QString &what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        throwSystemError(what, error);
    };
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Could not write ") + target);
        }
        written += n;
    }
    if (::fchmod(fd, mode) != 0)
        fail(QStringLiteral("Could not set the mode of ") + target);
    if (existed && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        // Only root may give the file back to another owner; anyone else keeps their own.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), existing.st_gid);
    }
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Could not write ") + target);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throwSystemError(QStringLiteral("Could not write ") + target, error);
    }
    if (::rename(temporary.constData(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throwSystemError(QStringLiteral("Could not replace ") + target, error);
    }
    const int folderFd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

// The info folder of the git repository that holds `folder`, if any: the nearest .git above it,
// a linked work tree's .git file followed to the repository's common folder.
static std::optional<QString> gitInfoFolder(const QString &folder)
{
    QDir dir(QFileInfo(folder).absoluteFilePath());
    while (true) {
        const QFileInfo dotGit(dir.filePath(QStringLiteral(".git")));
        if (dotGit.isDir())
            return dotGit.absoluteFilePath() + QStringLiteral("/info");
        if (dotGit.isFile()) {
            const std::optional<QString> text = readUtf8File(dotGit.absoluteFilePath());
            if (!text || !text->startsWith(QStringLiteral("gitdir:")))
                return std::nullopt;
            const QString gitDir = QDir::cleanPath(dir.absoluteFilePath(text->mid(7).trimmed()));
            QString common = gitDir;
            if (const std::optional<QString> commonText
                = readUtf8File(gitDir + QStringLiteral("/commondir")))
                common = QDir::cleanPath(QDir(gitDir).absoluteFilePath(commonText->trimmed()));
            return common + QStringLiteral("/info");
        }
        if (!dir.cdUp())
            return std::nullopt;
    }
}

void excludeFromGit(const QString &projectFolder, const QString &pattern)
{
    const std::optional<QString> info = gitInfoFolder(projectFolder);
    if (!info)
        return;
    const QString excludePath = *info + QStringLiteral("/exclude");
    const QString existing = readUtf8File(excludePath).value_or(QString());
    for (const QString &line : existing.split(u'\n')) {
        if (line.trimmed() == pattern)
            return;
    }
    if (!QDir().mkpath(*info)) {
        logDebug(QStringLiteral("Could not keep .env backups out of git: cannot create ") + *info);
        return;
    }
    QFile exclude(excludePath);
    if (!exclude.open(QIODevice::WriteOnly | QIODevice::Append)) {
        logDebug(QStringLiteral("Could not keep .env backups out of git: ") + excludePath
                 + QStringLiteral(": ") + exclude.errorString());
        return;
    }
    QByteArray addition;
    if (!existing.isEmpty() && !existing.endsWith(u'\n'))
        addition += '\n';
    addition += pattern.toUtf8() + '\n';
    if (exclude.write(addition) != addition.size()) {
        logDebug(QStringLiteral("Could not keep .env backups out of git: ") + excludePath
                 + QStringLiteral(": ") + exclude.errorString());
    }
}

} // namespace EnvFiles
