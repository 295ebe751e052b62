// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/snapshotfiles.h"

#include "core/processrunner.h"
#include "sitecare/sitesnapshotmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace SnapshotFiles {

// Puts the errors of snapshot work into words, renames without overwriting, and has the journal
// sweep two kinds of unfinished work.
QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    // Has to come before the fallback below, which reads what() as UTF-8 and is left for errors
    // that carry no QString message of their own.
    if (const auto *launch = dynamic_cast<const ProcessLaunchError *>(&error))
        return launch->message();
    return QString::fromUtf8(error.what());
}

void moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        != 0) {
        // Copied at once, because building the message may overwrite errno; the number goes into
        // both the text and the error's code.
        const int error = errno;
        throw FileError(QStringLiteral("Could not move %1 to %2: %3")
                            .arg(from, to, QString::fromLocal8Bit(std::strerror(error))),
                        error);
    }
}

void removeLeftovers(const WorkJournal &journal)
{
    journal.sweep({SiteSnapshotManager::stagingWork, SiteSnapshotManager::extractionWork});
}

} // namespace SnapshotFiles
