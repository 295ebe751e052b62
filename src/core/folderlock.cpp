// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folderlock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>

namespace {

// Takes and tests the lock that shows a work folder still has an owner. Both constructors open the
// owner file and lock it without waiting, throwing through this helper when either step fails; the
// second also writes the token. claim() opens that file in an existing folder and takes over the
// lock only when it is free and the token matches.
std::runtime_error lockError(const QString &folder, int error)
{
    return std::runtime_error(QStringLiteral("Could not lock %1: %2")
                                  .arg(folder, QString::fromLocal8Bit(std::strerror(error)))
                                  .toStdString());
}

} // namespace

FolderLock::FolderLock(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder + u'/' + fileName).constData(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!m_fd.isValid() || ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw lockError(folder, errno);
}

FolderLock::FolderLock(const QString &folder, const QByteArray &token)
    : m_fd(::open(QFile::encodeName(folder + u'/' + fileName).constData(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!m_fd.isValid() || ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw lockError(folder, errno);
    if (::write(m_fd.get(), token.constData(), size_t(token.size())) != token.size()
        || ::fsync(m_fd.get()) != 0)
        throw lockError(folder, errno);
}

FolderLock::Owner FolderLock::claim(int folderFd, const QByteArray &token,
                                    std::optional<FolderLock> &taken)
{
    // O_NONBLOCK keeps the open from hanging when a FIFO sits under that name.
    UniqueFd fd(::openat(folderFd, QFile::encodeName(fileName).constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid())
        return Owner::unknown;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Owner::live : Owner::unknown;
    // One byte more than a token: a longer content is another one.
    QByteArray content(token.size() + 1, '\0');
    const ssize_t count = ::pread(fd.get(), content.data(), size_t(content.size()), 0);
    // The constructor without a token leaves a new file empty, so an empty token would match it;
    // it is refused first.
    if (token.isEmpty() || count != token.size() || content.left(count) != token)
        return Owner::unknown;
    // The lock belongs to the open file, so moving the descriptor hands it over without a gap.
    taken.emplace(FolderLock(std::move(fd)));
    return Owner::gone;
}
