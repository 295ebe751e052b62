// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/snapshotfiles.h"

#include "core/folderlock.h"
#include "core/processrunner.h"
#include "sitecare/sitesnapshotmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace SnapshotFiles {

namespace {

// The names this application gives: a prefix and a canonical UUID.
bool isOwnName(const QString &name, const QString &prefix, const QString &suffix = {})
{
    return name.startsWith(prefix) && name.endsWith(suffix)
        && SiteSnapshot::isIdText(
               name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

QStringList hiddenEntries(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList(
        {pattern}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::NoSort);
}

} // namespace

QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    if (const auto *launch = dynamic_cast<const ProcessLaunchError *>(&error))
        return launch->message();
    return QString::fromUtf8(error.what());
}

void removeItemIgnoringErrors(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        != 0) {
        const int error = errno;
        throw FileError(QStringLiteral("Could not move %1 to %2: %3")
                            .arg(from, to, QString::fromLocal8Bit(std::strerror(error))),
                        error);
    }
}

void removeLeftovers(const QString &snapshotRoot, const QStringList &projectFolders)
{
    const QString staging = SiteSnapshotManager::stagingPrefix;
    const QString zip = QStringLiteral(".zip");
    for (const QString &site :
         QDir(snapshotRoot).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString folder = snapshotRoot + u'/' + site;
        // An archive is written while its staging folder is held and gets its sidecar before
        // that folder goes: without a sidecar and without a live staging folder it is a
        // leftover. The sidecar is looked for again last, in case the maker just finished.
        for (const QString &name : hiddenEntries(folder, QStringLiteral("*.zip"))) {
            if (!isOwnName(name, {}, zip))
                continue;
            const QString id = name.chopped(zip.size());
            const QString stagingFolder = folder + u'/' + staging + id;
            if (QFileInfo::exists(stagingFolder) && !FolderLock::isAbandoned(stagingFolder))
                continue;
            if (!QFileInfo::exists(folder + u'/' + id + QStringLiteral(".json")))
                QFile::remove(folder + u'/' + name);
        }
        for (const QString &name : hiddenEntries(folder, staging + u'*')) {
            if (isOwnName(name, staging) && FolderLock::isAbandoned(folder + u'/' + name))
                removeItemIgnoringErrors(folder + u'/' + name);
        }
    }
    QSet<QString> parents;
    for (const QString &project : projectFolders)
        parents.insert(QFileInfo(project).path());
    for (const QString &parent : parents) {
        for (const QString &name :
             hiddenEntries(parent, SiteSnapshotManager::extractionPrefix + u'*')) {
            const QString path = parent + u'/' + name;
            if (isOwnName(name, SiteSnapshotManager::extractionPrefix)
                && FolderLock::isAbandoned(path))
                removeItemIgnoringErrors(path);
        }
    }
}

} // namespace SnapshotFiles
