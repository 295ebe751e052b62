// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectcreator.h"

#include "core/hostname.h"
#include "core/processrunner.h"
#include "projects/laraveltoolsmanager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a project in a hidden folder beside its target and publishes it with one rename. create()
// checks the name, the target and PHP first, then fills the staging folder from an archive,
// through Composer or not at all, adds the template's files and the PHP pin, and looks for the
// required paths. External commands go through runProcess(), which consults the shared
// cancellation handle before and after each one. Failures travel as exceptions to the catch block
// in create(), which removes the leftovers and rethrows. createAsync() runs the same steps on a
// worker thread.
constexpr qsizetype errorTailLength = 500;
// What a failure text needs of a stream whose output is not read otherwise: the characters it
// shows take at most four bytes each, and the margin keeps a cut at the start of the kept bytes
// far from them. Composer can print hundreds of megabytes; keeping more would only cost memory,
// twice over once decoded.
constexpr qint64 errorTailBytes = 64 * 1024;

// Lengths are UTF-16 units: a text of 1200 units is cut at index 700, or at 701 when the unit at
// 700 is the second half of a surrogate pair.
QString lastCharacters(const QString &text)
{
    if (text.size() <= errorTailLength)
        return text;
    qsizetype start = text.size() - errorTailLength;
    if (text.at(start).isLowSurrogate())
        ++start;
    return text.mid(start);
}

// Carries only a text, with no Kind, so a caller that branches on ProjectCreatorError::kind() has
// to catch this type separately.
class FileSystemFailure : public std::runtime_error
{
public:
    explicit FileSystemFailure(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
};

// mkpath() also creates missing parents and succeeds when the folder is already there, so calling
// this again for several files in one folder does no harm.
void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw FileSystemFailure(u"Could not create the folder "_s + path + u"."_s);
}

void writeAtomically(const QString &path, const QString &content)
{
    QSaveFile file(path);
    // The chain stops at the first failure, so commit() is reached only after a complete write.
    // Without a commit QSaveFile drops its temporary file and leaves whatever was at the path
    // untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        throw FileSystemFailure(u"Could not write "_s + path + u": "_s + file.errorString());
}

// Turns a cancel into an exception, so that a cancelled creation leaves through the same cleanup
// in create() as any other failure.
void checkCancelled(const ProjectCreationHandle &handle)
{
    if (handle.isCancelled())
        throw ProjectCreatorError::simple(ProjectCreatorError::Kind::cancelled);
}

// Which part of a command's output the creation keeps.
struct OutputToKeep
{
    qint64 maxBytes = ProcessRunner::defaultMaxOutputBytes;
    ProcessRunner::KeptOutput part = ProcessRunner::KeptOutput::first;
};

// Only the end, for a command whose output matters only when it fails.
constexpr OutputToKeep errorTail {errorTailBytes, ProcessRunner::KeptOutput::last};

// One command to its end. A cancel ends its whole process group (SIGTERM, SIGKILL a second
// later) and the wait for descendants holding its pipes is bounded.
ProcessResult runProcess(const QString &executable, const QStringList &arguments,
                         const QMap<QString, QString> &environment, const QString &folder,
                         ProjectCreationHandle &handle, OutputToKeep kept = {})
{
    checkCancelled(handle);
    ProcessResult result
        = ProcessRunner::run(executable, arguments, environment, folder, std::nullopt,
                             kept.maxBytes, handle.stopToken(), kept.part);
    // This comes before anyone looks at the exit code: a command ended by a cancel is reported as
    // cancelled, not as a command that failed.
    checkCancelled(handle);
    return result;
}

// Standard output is the fallback for tools that print their errors there. Both streams are never
// joined.
QString failureOutput(const ProcessResult &result)
{
    return result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
}

// Puts the folder of the chosen PHP first on PATH, so that a script Composer starts through a
// plain `php` looks there before the system folders. With /opt/php83/bin/php the value begins with
// /opt/php83/bin followed by a colon.
QMap<QString, QString> composerEnvironment(const QString &php)
{
    const QString path = qEnvironmentVariable("PATH");
    return {{u"PATH"_s, QFileInfo(php).path() + u':' + path},
            {u"COMPOSER_ALLOW_SUPERUSER"_s, u"1"_s}};
}

void runComposer(const QStringList &arguments, const QString &folder,
                 const ProjectCreationTools &tools, ProjectCreationHandle &handle)
{
    // Composer is checked here and not at the start of create(), so templates that never run it
    // can be created without it.
    if (!tools.composer)
        throw ProjectCreatorError::dependencyMissing(u"Composer"_s);
    QString program = *tools.composer;
    QStringList programArguments = arguments;
    // A .phar is run by the project's own PHP: `install` with /opt/composer.phar becomes `php
    // /opt/composer.phar install`. Any other path is started directly.
    if (program.endsWith(u".phar"_s)) {
        programArguments.prepend(program);
        program = tools.phpExecutable;
    }
    const ProcessResult result
        = runProcess(program, programArguments, composerEnvironment(tools.phpExecutable), folder,
                     handle, errorTail);
    if (result.exitCode != 0)
        throw ProjectCreatorError::composerFailed(result.exitCode, failureOutput(result));
}

// The order matters: fetch, compare the checksum, check the entry names, check the links, and only
// then extract. Each step throws on failure, so nothing is unpacked before all the checks have
// passed. The downloaded file is left for create() to remove.
void downloadArchive(const ProjectCreationTools &tools, const QString &download,
                     const QString &destination, ProjectCreationHandle &handle)
{
    // Only HTTPS, also after a redirect: the archive is code that will be served.
    const QStringList curl = {u"--fail"_s,        u"--location"_s,    u"--silent"_s,
                              u"--show-error"_s,  u"--proto"_s,       u"=https"_s,
                              u"--proto-redir"_s, u"=https"_s,        u"--retry"_s,
                              u"2"_s,             u"--connect-timeout"_s, u"15"_s,
                              u"--max-time"_s,    u"180"_s};
    // With --fail an HTTP error such as 404 gives a non-zero exit code; without it the server's
    // error page would be saved as the archive.
    ProcessResult result =
        runProcess(u"/usr/bin/curl"_s,
                   curl + QStringList {u"--output"_s, download, tools.archiveURL.toString()}, {},
                   {}, handle);
    if (result.exitCode != 0)
        throw ProjectCreatorError::commandFailed(u"WordPress download"_s, result.exitCode,
                                                 failureOutput(result));
    // There is no --output here, so the checksum arrives on standard output and is read from the
    // result.
    result = runProcess(u"/usr/bin/curl"_s, curl + QStringList {tools.checksumURL.toString()}, {},
                        {}, handle);
    if (result.exitCode != 0)
        throw ProjectCreatorError::commandFailed(u"WordPress checksum download"_s,
                                                 result.exitCode, failureOutput(result));
    // Takes a bare digest as well as the "digest  filename" form: "AB12  latest.tar.gz" gives
    // "ab12". Lower case is needed because toHex() writes lower-case digits and the comparison is
    // exact.
    const QString expected = result.stdOut.trimmed().section(u' ', 0, 0).toLower();
    QFile archive(download);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    if (!archive.open(QIODevice::ReadOnly) || !sha1.addData(&archive))
        throw FileSystemFailure(u"Could not read the downloaded archive."_s);
    if (expected.isEmpty() || QString::fromLatin1(sha1.result().toHex()) != expected)
        throw ProjectCreatorError::simple(ProjectCreatorError::Kind::checksumMismatch);

    result = runProcess(u"/usr/bin/tar"_s, {u"-tzf"_s, download}, {}, {}, handle);
    if (result.exitCode != 0)
        throw ProjectCreatorError::commandFailed(u"WordPress archive validation"_s,
                                                 result.exitCode, failureOutput(result));
    // A listing cut at the cap would leave its last entries unchecked.
    if (result.stdOutCut || !ProjectCreator::isSafeArchiveListing(result.stdOut, u"wordpress"_s))
        throw ProjectCreatorError::simple(ProjectCreatorError::Kind::unsafeArchive);
    // The plain listing shows names only. The verbose one adds the entry type and the link target,
    // which linksStayInside() reads.
    result = runProcess(u"/usr/bin/tar"_s, {u"-tvzf"_s, download}, {}, {}, handle);
    if (result.exitCode != 0)
        throw ProjectCreatorError::commandFailed(u"WordPress archive validation"_s,
                                                 result.exitCode, failureOutput(result));
    if (result.stdOutCut || !ProjectCreator::linksStayInside(result.stdOut, u"wordpress"_s))
        throw ProjectCreatorError::simple(ProjectCreatorError::Kind::unsafeArchive);
    // Stripping one component drops the archive's top folder, so wordpress/wp-admin/index.php
    // lands in wp-admin/index.php. The destination must already exist, because -C changes into it.
    result = runProcess(u"/usr/bin/tar"_s,
                        {u"-xzf"_s, download, u"--strip-components"_s, u"1"_s, u"-C"_s,
                         destination},
                        {}, {}, handle);
    if (result.exitCode != 0)
        throw ProjectCreatorError::commandFailed(u"WordPress extraction"_s, result.exitCode,
                                                 failureOutput(result));
}

// Either path may be missing: after a successful rename the staging folder is gone, and a Composer
// project has no download. Failures are ignored, so the exception being handled in create() stays
// the one that is reported.
void cleanup(const QString &staging, const QString &download)
{
    QDir(staging).removeRecursively();
    QFile::remove(download);
}

} // namespace

// The text is stored as UTF-8, which description() relies on when it converts what() back.
ProjectCreatorError::ProjectCreatorError(Kind kind, const QString &text)
    : std::runtime_error(text.toStdString())
    , m_kind(kind)
{ }

ProjectCreatorError ProjectCreatorError::composerFailed(int exitCode, const QString &output)
{
    // The length limit applies to what composerFailure() returns, not to the raw output.
    return {Kind::composerFailed,
            u"Composer exited with code %1.\n"_s.arg(exitCode)
                + lastCharacters(LaravelToolsManager::composerFailure(output))};
}

ProjectCreatorError ProjectCreatorError::commandFailed(const QString &name, int exitCode,
                                                       const QString &details)
{
    // arg() is applied to the literal alone, before the joins, so a "%1" inside the name or the
    // details stays as it is.
    return {Kind::commandFailed,
            name + u" exited with code %1.\n"_s.arg(exitCode) + lastCharacters(details)};
}

ProjectCreatorError ProjectCreatorError::dependencyMissing(const QString &name)
{
    return {Kind::dependencyMissing,
            name + u" is required but could not be found. Install it and try again."_s};
}

ProjectCreatorError ProjectCreatorError::targetAlreadyExists(const QString &path)
{
    return {Kind::targetAlreadyExists,
            u"A file or folder already exists at "_s + path + u". Choose another project name."_s};
}

ProjectCreatorError ProjectCreatorError::incompleteProject(const QStringList &missing)
{
    return {Kind::incompleteProject,
            u"Project creation was incomplete. Missing: "_s + missing.join(u", "_s) + u"."_s};
}

// Meant for kinds whose text needs no details. A kind without a case of its own comes out as
// cancelled, in its text and in kind(), so a new detail-free kind needs a case here.
ProjectCreatorError ProjectCreatorError::simple(Kind kind)
{
    switch (kind) {
    case Kind::invalidProjectName:
        return {kind,
                u"Use a project name that can be a host name: letters, numbers and "
                "dashes, with dots only between parts that begin and end with a letter or "
                "number."_s};
    case Kind::unsafeArchive:
        return {kind, u"The downloaded project archive contains an unsafe or unexpected path."_s};
    case Kind::checksumMismatch:
        return {kind,
                u"The downloaded project archive does not match its published checksum."_s};
    case Kind::cancelled:
    default:
        return {Kind::cancelled, u"Project creation was cancelled."_s};
    }
}

void ProjectCreationHandle::cancel()
{
    QMutexLocker lock(&m_lock);
    m_cancelled = true;
    // Stop callbacks run on this thread while m_lock is still held, so a callback must not call
    // isCancelled(): the mutex is not recursive and would deadlock. The flag is set first, so
    // whoever reacts to the stop finds it true.
    m_stop.request_stop();
}

bool ProjectCreationHandle::isCancelled() const
{
    QMutexLocker lock(&m_lock);
    return m_cancelled;
}

// Needs no lock, since a stop_source may be read while another thread requests a stop. A token
// taken after cancel() already reports the stop.
std::stop_token ProjectCreationHandle::stopToken() const
{
    return m_stop.get_token();
}

std::optional<QString> ProjectCreator::isValidProjectName(const QString &name)
{
    // The name is the folder the registry serves under name.tld: a name the host-name rule
    // refuses would make a site no server block ever answers for.
    const QString trimmed = name.trimmed();
    if (trimmed.size() <= 80 && HostName::isValid(trimmed))
        return trimmed;
    return std::nullopt;
}

bool ProjectCreator::isSafeArchiveListing(const QString &listing, const QString &root)
{
    static const QRegularExpression breaks(u"[\r\n]"_s);
    const QStringList entries = listing.split(breaks, Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return false;
    for (const QString &entry : entries) {
        if (entry.startsWith(u'/'))
            return false;
        // The slash is part of the prefix, so with the root "wordpress" an entry such as
        // "wordpress-old/x" is refused.
        if (entry != root && !entry.startsWith(root + u'/'))
            return false;
        // Whole components are compared: "wordpress/a..b" passes and "wordpress/../b" does not.
        if (entry.split(u'/').contains(u".."_s))
            return false;
    }
    return true;
}

// Lines that are not links are skipped, so a listing without links, even an empty one, passes. The
// empty case is refused by isSafeArchiveListing(), which downloadArchive() calls first.
bool ProjectCreator::linksStayInside(const QString &verboseListing, const QString &root)
{
    static const QRegularExpression breaks(u"[\r\n]"_s);
    for (const QString &line : verboseListing.split(breaks, Qt::SkipEmptyParts)) {
        const bool symbolic = line.startsWith(u'l');
        const bool hard = line.startsWith(u'h');
        if (!symbolic && !hard)
            continue;
        const QString arrow = symbolic ? u" -> "_s : u" link to "_s;
        // A link line without the expected separator cannot be judged and is refused.
        const qsizetype at = line.lastIndexOf(arrow);
        if (at < 0)
            return false;
        const QString target = line.mid(at + arrow.size());
        if (target.startsWith(u'/'))
            return false;
        // The link's own path is the last field before the arrow.
        const QString before = line.left(at);
        const QString name = before.section(u' ', -1);
        // A symbolic link is resolved from the folder it lies in, while a hard link's target is
        // already a path from the top of the archive.
        const QString base = symbolic ? QFileInfo(name).path() : QString();
        // Cleaning the path removes the ".." parts before the prefix test. For wordpress/a/b, the
        // target ../c becomes wordpress/c and passes, while ../../etc becomes etc and is refused.
        const QString resolved = QDir::cleanPath(base.isEmpty() ? target : base + u'/' + target);
        if (resolved != root && !resolved.startsWith(root + u'/'))
            return false;
    }
    return true;
}

void ProjectCreator::create(const ProjectTemplate &projectTemplate, const Site &site,
                            ProjectCreationHandle &handle, const ProjectCreationTools &tools)
{
    if (!isValidProjectName(site.name))
        throw ProjectCreatorError::simple(ProjectCreatorError::Kind::invalidProjectName);
    const QString target = QDir::cleanPath(site.path);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to see that
    // the name is taken.
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink())
        throw ProjectCreatorError::targetAlreadyExists(site.path);
    if (projectTemplate.needsPhp() && !QFileInfo(tools.phpExecutable).isExecutable())
        throw ProjectCreatorError::dependencyMissing(u"PHP "_s + site.phpVersion.toString());
    // Staging inside the target's own parent keeps both on one file system in the usual case; a
    // rename across file systems would fail.
    const QString parent = QFileInfo(target).path();
    makeFolder(parent);

    const auto uuid = [] {
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    };
    // The random part keeps two attempts at the same name from sharing a folder.
    const QString staging = parent + u"/."_s + site.name + u".calvora-creating-"_s + uuid();
    const QString download =
        parent + u"/."_s + site.name + u".calvora-download-"_s + uuid() + u".tar.gz"_s;
    try {
        // An archive wins when a template names both sources. tar needs the folder to exist, while
        // Composer's create-project makes it itself.
        if (projectTemplate.archiveURL) {
            makeFolder(staging);
            downloadArchive(tools, download, staging, handle);
        } else if (projectTemplate.composerPackage) {
            runComposer({u"create-project"_s, u"--prefer-dist"_s, u"--no-interaction"_s,
                         *projectTemplate.composerPackage, staging},
                        {}, tools, handle);
        } else {
            makeFolder(staging);
        }
        // Template files come after the base, so they replace files of the same path, and before
        // `composer install`, so that it sees a composer.json supplied here.
        for (const auto &[path, content] : projectTemplate.files) {
            checkCancelled(handle);
            const QString file = staging + u'/' + path;
            makeFolder(QFileInfo(file).path());
            writeAtomically(file, content);
        }
        if (projectTemplate.requiresComposerInstall)
            runComposer({u"install"_s, u"--no-interaction"_s, u"--prefer-dist"_s}, staging, tools,
                        handle);
        makeFolder(staging + u"/.calvora"_s);
        writeAtomically(staging + u"/.calvora/php-version"_s,
                        site.phpVersion.toString() + u'\n');
        // Gathers every missing path first, so that one error names them all.
        QStringList missing;
        for (const QString &path : projectTemplate.requiredPaths)
            if (!QFileInfo::exists(staging + u'/' + path))
                missing.append(path);
        if (!missing.isEmpty())
            throw ProjectCreatorError::incompleteProject(missing);
        // The last point where a cancel still counts: once the rename has succeeded the project
        // stays.
        checkCancelled(handle);
        // rename(2) would silently replace an empty folder that appeared at the target.
        if (::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE)
            != 0) {
            // Saved at once, because building the message may call functions that change errno.
            const int error = errno;
            throw FileSystemFailure(u"Could not move the new project to "_s + site.path + u": "_s
                                    + QString::fromLocal8Bit(std::strerror(error)));
        }
    } catch (...) {
        cleanup(staging, download);
        throw;
    }
    cleanup(staging, download);
}

// Parameters are taken by value because the coroutine outlives the call that started it; the
// shared pointer keeps the handle alive for the worker.
QCoro::Task<void> ProjectCreator::createAsync(ProjectTemplate projectTemplate, Site site,
                                              std::shared_ptr<ProjectCreationHandle> handle,
                                              ProjectCreationTools tools)
{
    // The exception is returned as a value: QtConcurrent would hand an exception not derived from
    // QException to the waiting side as QUnhandledException, and its real type would be lost.
    QFuture<std::exception_ptr> future = QtConcurrent::run([=]() -> std::exception_ptr {
        try {
            create(projectTemplate, site, *handle, tools);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await future;
    if (failure)
        std::rethrow_exception(failure);
}
