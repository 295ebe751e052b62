// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/snapshotfiles.h"

#include "core/processrunner.h"
#include "sitecare/sitesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace SnapshotFiles {

namespace {

constexpr double timeoutSeconds = 1800;
constexpr qint64 outputCap = 524288;
const QString unzipProgram = QStringLiteral("/usr/bin/unzip");
const QString resourceForks = QStringLiteral("__MACOSX/");

ToolResult run(const QString &program, const QStringList &arguments,
               const QString &workingFolder = {})
{
    const ProcessResult result
        = ProcessRunner::run(program, arguments, {}, workingFolder, timeoutSeconds, outputCap);
    return {result.exitCode, QString(result.stdErr + u' ' + result.stdOut).trimmed(), result.stdErr};
}

// unzip takes member names as wildcard patterns; brackets make each special character plain.
QString literalPattern(const QString &name)
{
    QString pattern;
    for (const QChar c : name) {
        if (c == u'[' || c == u'*' || c == u'?')
            pattern += u'[' + QString(c) + u']';
        else
            pattern += c;
    }
    return pattern;
}

bool staysInside(const QString &rootFolderName, const QString &relative)
{
    const QString clean = QDir::cleanPath(relative);
    return !relative.startsWith(u'/') && !clean.startsWith(QStringLiteral("../")) && clean != u".."
        && (clean == rootFolderName || clean.startsWith(rootFolderName + u'/'));
}

[[noreturn]] void refuse(const QString &why)
{
    throw SiteSnapshotError::restoreFailed(why);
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

bool copyFolder(const QString &folder, const QString &target)
{
    return run(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("--"), folder, target})
               .exitCode
        == 0;
}

ToolResult zipFolder(const QString &parent, const QString &folderName, const QString &archive)
{
    return run(QStringLiteral("/usr/bin/zip"),
               {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"), archive,
                folderName},
               parent);
}

bool checkArchive(const QString &archive, const QString &rootFolderName)
{
    const ProcessResult names = ProcessRunner::run(unzipProgram, {QStringLiteral("-Z1"), archive},
                                                   {}, {}, timeoutSeconds, outputCap * 64);
    if (names.exitCode != 0)
        refuse(names.stdErr.trimmed().isEmpty()
                   ? QStringLiteral("unzip returned exit code %1").arg(names.exitCode)
                   : names.stdErr.trimmed());
    // The long listing in the same order: its first column tells links from files.
    const ProcessResult details
        = ProcessRunner::run(unzipProgram, {QStringLiteral("-Z"), QStringLiteral("-s"), archive},
                             {}, {}, timeoutSeconds, outputCap * 64);
    const QStringList entries = names.stdOut.split(u'\n', Qt::SkipEmptyParts);
    QStringList lines = details.stdOut.split(u'\n', Qt::SkipEmptyParts);
    // A header of two lines and a closing total.
    if (details.exitCode != 0 || lines.size() != entries.size() + 3)
        refuse(QStringLiteral("The archive listing could not be read."));
    lines = lines.mid(2, entries.size());

    bool hasRoot = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries.at(i);
        if (entry.startsWith(resourceForks))
            continue;
        if (!lines.at(i).endsWith(entry))
            refuse(QStringLiteral("The archive listing could not be read."));
        const QStringList parts = entry.split(u'/');
        if (entry.startsWith(u'/') || parts.contains(QStringLiteral(".."))
            || !staysInside(rootFolderName, entry))
            refuse(QStringLiteral("The archive holds an entry outside its project folder: ")
                   + entry);
        hasRoot = true;
        if (!lines.at(i).startsWith(u'l'))
            continue;
        const ProcessResult target = ProcessRunner::run(
            unzipProgram, {QStringLiteral("-p"), archive, literalPattern(entry)}, {}, {},
            timeoutSeconds, 4096);
        const QString linkDir = QFileInfo(entry).path();
        if (target.exitCode != 0 || target.stdOut.isEmpty() || target.stdOut.startsWith(u'/')
            || !staysInside(rootFolderName, linkDir + u'/' + target.stdOut))
            refuse(QStringLiteral("The archive holds a link that leads out of its project folder: ")
                   + entry);
    }
    return hasRoot;
}

ToolResult unzipInto(const QString &archive, const QString &folder)
{
    return run(unzipProgram, {QStringLiteral("-q"), archive, QStringLiteral("-x"),
                              resourceForks + u'*', QStringLiteral("-d"), folder});
}

} // namespace SnapshotFiles
