// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/extensionsearch.h"

#include "core/processrunner.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

#include <exception>
#include <variant>

namespace ExtensionSearch {

namespace {

// Limits in seconds for each process run. A diagnosing runtimeCheck can start php twice, so it may
// take up to 2 × 30 = 60 seconds.
constexpr double toolTimeoutSeconds = 15.0;
constexpr double phpTimeoutSeconds = 30.0;

// Runs the program on the calling thread and waits for it. A failed launch, a non-zero exit code
// and blank output all give none; exceptions other than ProcessLaunchError reach the caller.
std::optional<QString> folderFromOutput(const QString &program, const QStringList &arguments)
{
    try {
        const ProcessResult result = ProcessRunner::run(
            program, arguments, {}, {}, toolTimeoutSeconds, ProcessRunner::defaultMaxOutputBytes);
        if (result.exitCode != 0)
            return std::nullopt;
        const QString folder = result.stdOut.trimmed();
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    } catch (const ProcessLaunchError &) {
        return std::nullopt;
    }
}

} // namespace

// Makes the value fit between double quotes on one ini line; the quotes themselves are left to the
// caller. For example, a\b"c becomes a\\b\"c.
QString escapeIniValue(const QString &value)
{
    QString escaped = value;
    // Backslashes go first: done after the quotes, this would double the backslash that escapes
    // each quote.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    escaped.remove(u'\n');
    escaped.remove(u'\r');
    return escaped;
}

// Boils process output down to one line made of its last non-blank lines. With keepLines 2, the
// lines "a", "", " b " and "c" give "b c".
QString cleanDiagnostic(const QString &text, int keepLines, int maxCharacters, bool stripEscapes)
{
    static const QRegularExpression escapes(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]"));
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString cleaned = text;
    // Must come before the blank-line test, so that a line holding nothing but colour codes is
    // dropped too.
    if (stripEscapes)
        cleaned.remove(escapes);
    QStringList lines;
    for (const QString &line : cleaned.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    if (lines.size() > keepLines)
        lines = lines.mid(lines.size() - keepLines);
    const QString joined = lines.join(u' ');
    if (joined.isEmpty())
        return QStringLiteral("No diagnostic output was returned.");
    // The limit counts characters of the joined text and cuts at its end, after the earlier lines
    // have already gone.
    return joined.left(maxCharacters);
}

// Searches each root breadth first, so matches come in the order of the roots and, within a root,
// shallower ones first. With a depth of 3, root/a/b/name is found and root/a/b/c/name is not.
// Roots that aren't folders are skipped.
QStringList scanRoots(const QStringList &roots, const QString &fileName)
{
    constexpr int maxDepth = 3;
    QStringList found;
    for (const QString &root : roots) {
        if (!QFileInfo(root).isDir())
            continue;
        // Walked by hand so that a folder past the depth is never entered.
        QStringList pending {QString()};
        while (!pending.isEmpty()) {
            const QString relative = pending.takeFirst();
            const int depth = relative.isEmpty() ? 0 : int(relative.count(u'/')) + 1;
            QDir dir(relative.isEmpty() ? root : root + u'/' + relative);
            const QFileInfoList entries
                = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QFileInfo &entry : entries) {
                const QString path
                    = relative.isEmpty() ? entry.fileName() : relative + u'/' + entry.fileName();
                if (depth + 1 > maxDepth)
                    continue;
                // Matches by name alone, so folders and links can be in the result too;
                // firstLoadable sorts those out.
                if (entry.fileName() == fileName)
                    found << root + u'/' + path;
                // Linked folders are not entered, which keeps the walk inside the root and out of
                // link cycles.
                if (entry.isDir() && !entry.isSymLink() && depth + 1 < maxDepth)
                    pending << path;
            }
        }
    }
    return found;
}

// Tries the candidates in order, so the caller's order is the preference. The result is the
// resolved path, not the candidate as given.
std::optional<QString> firstLoadable(const QStringList &candidates,
                                     const std::function<bool(const QString &)> &canLoad)
{
    QSet<QString> tried;
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        const QString resolved = info.canonicalFilePath();
        // The canonical path is empty for a missing file or a dangling link. Several links to one
        // file resolve to the same path, so canLoad runs at most once for each real file, even
        // when it said no.
        if (resolved.isEmpty() || tried.contains(resolved))
            continue;
        tried.insert(resolved);
        const QFileInfo target(resolved);
        if (target.isFile() && target.isReadable() && canLoad(resolved))
            return resolved;
    }
    return std::nullopt;
}

// Links are followed, so a link to a program counts; a folder does not, although its execute bit
// may be set.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Looks in the folder of the path as given, then in the folder its link points to. In each, the
// plain name wins over the versioned one: for php-config and 8.3, php-config is tried before
// php-config8.3.
std::optional<QString> toolBesidePhp(const QString &phpPath, const QString &name,
                                     const QString &version)
{
    QStringList folders {QFileInfo(phpPath).absolutePath()};
    if (const QString target = QFileInfo(phpPath).canonicalFilePath(); !target.isEmpty()) {
        const QString folder = QFileInfo(target).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &file : QStringList {name, name + version}) {
            const QString path = folder + u'/' + file;
            if (isExecutableFile(path))
                return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> phpConfigExtensionDirectory(const QString &phpPath, const QString &version)
{
    const std::optional<QString> phpConfig
        = toolBesidePhp(phpPath, QStringLiteral("php-config"), version);
    if (!phpConfig)
        return std::nullopt;
    return folderFromOutput(*phpConfig, {QStringLiteral("--extension-dir")});
}

// With -n php reads no ini file, so the answer is the build's own default rather than a configured
// folder.
std::optional<QString> phpExtensionDirectory(const QString &phpPath)
{
    return folderFromOutput(phpPath,
                            {QStringLiteral("-n"), QStringLiteral("-r"),
                             QStringLiteral("echo ini_get('extension_dir');")});
}

// Gives none when the script exits with 0, an empty string when it fails without diagnose, and
// diagnostic text when it fails with it. Callers must test for a value, not for text. The
// parameters are taken by value because the coroutine can outlive the caller's arguments while
// suspended.
QCoro::Task<std::optional<QString>> runtimeCheck(QString phpPath,
                                                 QMap<QString, QString> environment, QString script,
                                                 QString extension, bool diagnose)
{
    using Outcome = std::variant<std::optional<QString>, std::exception_ptr>;
    // The processes block, so they run on a pool thread; the lambda copies what it uses.
    QFuture<Outcome> check = QtConcurrent::run([=]() -> Outcome {
        try {
            const ProcessResult first
                = ProcessRunner::run(phpPath, {QStringLiteral("-r"), script}, environment, {},
                                     phpTimeoutSeconds, ProcessRunner::defaultMaxOutputBytes);
            if (first.exitCode == 0)
                return std::optional<QString>();
            if (!diagnose)
                return std::optional<QString>(QString());
            // The --ri output is used whatever its exit code. If that second launch fails, the
            // output of the first run still serves as the diagnosis.
            try {
                const ProcessResult info = ProcessRunner::run(
                    phpPath, {QStringLiteral("--ri"), extension}, environment, {},
                    phpTimeoutSeconds, ProcessRunner::defaultMaxOutputBytes);
                return std::optional<QString>(info.stdOut + u'\n' + info.stdErr);
            } catch (const ProcessLaunchError &) {
                return std::optional<QString>(first.stdOut + u'\n' + first.stdErr);
            }
        } catch (...) {
            // Carried back as a value and rethrown after the await, so the awaiting code can catch
            // the original type, as loadsExtension does with ProcessLaunchError.
            return std::current_exception();
        }
    });
    const Outcome outcome = co_await std::move(check);
    if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<std::optional<QString>>(outcome);
}

// Asks php itself through the exit code: 0 when the extension is loaded, 1 when not. A php that
// can't be launched counts as not loading it; other exceptions pass through.
QCoro::Task<bool> loadsExtension(QString phpPath, QMap<QString, QString> environment,
                                 QString extension)
{
    try {
        const std::optional<QString> failed = co_await runtimeCheck(
            phpPath, environment,
            QStringLiteral("exit(extension_loaded('%1') ? 0 : 1);").arg(extension), extension,
            false);
        // A failure is an optional holding an empty string, so only its presence tells the two
        // results apart.
        co_return !failed;
    } catch (const ProcessLaunchError &) {
        co_return false;
    }
}

} // namespace ExtensionSearch
