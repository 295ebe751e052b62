// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/uniquefd.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The proof that a work folder (a staging copy, an extraction folder, a download) still has a
// live owner: the process that fills it holds a lock on a file inside it. The system drops the
// lock when that process ends, however it ends. A lock that can be taken proves only that no
// one holds it now, not that this application made the folder: a folder made for later removal
// also carries a random token in that file, which its record in the work journal names.
class FolderLock
{
public:
    static inline const QString fileName = QStringLiteral(".calvora-owner");

    // Locks `folder` (an existing folder this process just made) until destroyed; throws
    // std::runtime_error when the lock cannot be taken.
    explicit FolderLock(const QString &folder);
    // The same, for a folder this process just made empty: the owner file is created anew and
    // `token` written into it once the lock is held.
    FolderLock(const QString &folder, const QByteArray &token);

    // What the owner file of the folder open at `folderFd` says about it.
    enum class Owner {
        live, // a live process holds the lock
        gone, // the file carries `token` and no one holds it: `taken` now holds the lock
        unknown, // there is no owner file (or a link in its place), or it carries another token
    };
    static Owner claim(int folderFd, const QByteArray &token, std::optional<FolderLock> &taken);

private:
    explicit FolderLock(UniqueFd fd)
        : m_fd(std::move(fd))
    { }

    UniqueFd m_fd;
};
