// SPDX-License-Identifier: GPL-3.0-or-later
// The ~/bin/calvora link through which a terminal reaches the command-line mode.
#include "cli/calvoracli.h"

#include "cli/clioutput.h"
#include "core/filelogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemDescription(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p that keeps the reason of a failure.
void makeFolders(const QString &folder)
{
    QString path;
    const QStringList parts = QDir::cleanPath(folder).split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        path += u'/' + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0755) == 0)
            continue;
        const int error = errno;
        struct stat st = {};
        if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        throw CalvoraCLIFileError(error == EEXIST ? ENOTDIR : error, path);
    }
}

std::optional<QString> readLinkText(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    return QFile::decodeName(buffer.left(length));
}

// The path with "." and ".." removed and every link in it followed; empty when
// nothing is there.
QString resolved(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).canonicalFilePath();
}

bool isSymLink(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool existsWithoutFollowing(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Where a link's text leads, made absolute and standardised.
std::optional<QString> linkDestination(const QString &link)
{
    const std::optional<QString> text = readLinkText(link);
    if (!text || text->isEmpty())
        return std::nullopt;
    return QDir::cleanPath(text->startsWith(u'/') ? *text : QFileInfo(link).path() + u'/' + *text);
}

// Both paths name one entry of one folder (the folders compared with their links followed).
bool sameEntry(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    const QString folder = QFileInfo(first.path()).canonicalFilePath();
    return first.fileName() == second.fileName() && !folder.isEmpty()
        && folder == QFileInfo(second.path()).canonicalFilePath();
}

// Whether following the links from `path` comes to `link`: a link made to `path` would then
// lead to itself.
bool leadsThrough(const QString &path, const QString &link)
{
    std::optional<QString> current = path;
    // As many hops as the system follows before it gives up.
    for (int hop = 0; current && hop < 40; ++hop) {
        if (sameEntry(*current, link))
            return true;
        current = linkDestination(*current);
    }
    return false;
}

} // namespace

CalvoraCLIInstallError::CalvoraCLIInstallError(Kind kind, const QString &linkPath)
    : DomainError(QStringLiteral("CalvoraCLIInstallError"), int(kind), describe(kind, linkPath))
    , m_kind(kind)
    , m_linkPath(linkPath)
{ }

QString CalvoraCLIInstallError::describe(Kind kind, const QString &linkPath)
{
    switch (kind) {
    case Kind::existingNonSymlink:
        return QStringLiteral("A regular file already exists at ") + linkPath
            + QStringLiteral(". Move it aside before installing the Calvora CLI.");
    case Kind::verificationFailed:
        return QStringLiteral(
                   "The CLI link was created, but its executable target could not be verified at ")
            + linkPath + u'.';
    }
    return {};
}

CalvoraCLIFileError::CalvoraCLIFileError(int systemError, const QString &path)
    : DomainError(QStringLiteral("CalvoraCLIFileError"), systemError,
                  path + QStringLiteral(": ") + systemDescription(systemError))
    , m_path(path)
{ }

namespace CalvoraCLI {

QString symlinkURL()
{
    static const QString path = QDir::homePath() + QStringLiteral("/bin/calvora");
    return path;
}

QString installSymlink()
{
    const QStringList arguments = QCoreApplication::arguments();
    QString invocation = arguments.isEmpty() ? QString() : arguments.constFirst();
    // A bare name was found on the search path, where the shell found it.
    if (!invocation.contains(u'/'))
        invocation = QStandardPaths::findExecutable(invocation);
    if (invocation.isEmpty())
        invocation = QCoreApplication::applicationFilePath();
    return installSymlink(symlinkURL(), invocation);
}

QString installSymlink(const QString &linkPath, const QString &invocationPath)
{
    makeFolders(QFileInfo(linkPath).path());

    // Links in the path stay as they are: the link follows the executable the
    // user started, wherever an update puts the real file.
    QString target = QDir::cleanPath(QDir::current().absoluteFilePath(invocationPath));
    // Started through the link itself: it keeps leading where it leads.
    if (leadsThrough(target, linkPath))
        target = linkDestination(linkPath).value_or(target);

    const QByteArray link = QFile::encodeName(linkPath);
    if (isSymLink(linkPath)) {
        if (::unlink(link.constData()) != 0)
            throw CalvoraCLIFileError(errno, linkPath);
    } else if (existsWithoutFollowing(linkPath)) {
        throw CalvoraCLIInstallError(CalvoraCLIInstallError::Kind::existingNonSymlink, linkPath);
    }

    if (::symlink(QFile::encodeName(target).constData(), link.constData()) != 0)
        throw CalvoraCLIFileError(errno, linkPath);

    if (!verifySymlink(linkPath, target)) {
        ::unlink(link.constData());
        throw CalvoraCLIInstallError(CalvoraCLIInstallError::Kind::verificationFailed, linkPath);
    }
    return target;
}

bool verifySymlink(const QString &linkPath, const std::optional<QString> &expectedTarget)
{
    const std::optional<QString> destination = readLinkText(linkPath);
    if (!destination || destination->isEmpty())
        return false;
    const QString absolute = destination->startsWith(u'/')
        ? *destination
        : QFileInfo(linkPath).path() + u'/' + *destination;
    const QString actual = resolved(absolute);
    const QFileInfo info(actual);
    if (actual.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;
    if (!expectedTarget)
        return true;
    return actual == resolved(*expectedTarget);
}

int installCommand()
{
    try {
        const QString target = installSymlink();
        CliOutput::print(QStringLiteral("Installed symlink: ") + FileLogger::printable(symlinkURL())
                         + QStringLiteral(" -> ") + FileLogger::printable(target));
        return 0;
    } catch (const DomainError &error) {
        CliOutput::error(QStringLiteral("Install failed: ") + FileLogger::printable(error.message())
                         + u'\n');
        return 1;
    }
}

int uninstallSymlink()
{
    const QString path = symlinkURL();
    // Only the link is ours to remove; a file or folder of that name is the user's.
    if (isSymLink(path)) {
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            CliOutput::error(QStringLiteral("Could not remove ") + FileLogger::printable(path)
                             + QStringLiteral(": ") + systemDescription(errno) + u'\n');
            return 1;
        }
        CliOutput::print(QStringLiteral("Removed ") + FileLogger::printable(path));
        return 0;
    }
    if (existsWithoutFollowing(path))
        CliOutput::error(FileLogger::printable(path)
                         + QStringLiteral(" is not a symlink; it was left in place.\n"));
    CliOutput::print(QStringLiteral("No symlink to remove"));
    return 0;
}

} // namespace CalvoraCLI
