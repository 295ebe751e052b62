// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folderlock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>

FolderLock::FolderLock(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder + u'/' + fileName).constData(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!m_fd.isValid() || ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error(QStringLiteral("Could not lock %1: %2")
                                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
}

bool FolderLock::isAbandoned(const QString &folder)
{
    const UniqueFd fd(::open(QFile::encodeName(folder + u'/' + fileName).constData(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.isValid())
        return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink()
        && info.lastModified().secsTo(QDateTime::currentDateTime()) > 60;
}
