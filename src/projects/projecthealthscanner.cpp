// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projecthealthscanner.h"

#include "core/processrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

// The file's text when it is valid UTF-8.
std::optional<QString> readUtf8(const QString &path, qint64 fromEnd = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool cut = false;
    // A negative limit reads the whole file. So does a file no larger than the limit, and then its
    // first line is kept.
    if (fromEnd >= 0 && file.size() > fromEnd) {
        file.seek(file.size() - fromEnd);
        cut = true;
    }
    QByteArray bytes = file.readAll();
    // A tail may begin inside a character or a line: both are dropped.
    if (cut) {
        // A tail of "ror x\nnext\n" becomes "next\n". Without a line break nothing whole is left,
        // and the result is an empty text, not a missing one.
        const qsizetype lineStart = bytes.indexOf('\n');
        bytes = lineStart < 0 ? QByteArray() : bytes.mid(lineStart + 1);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Invalid bytes give no text at all, so callers treat such a file like one that cannot be
    // opened.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool exists(const QString &folder, const QString &name)
{
    return QFileInfo::exists(QDir(folder).filePath(name));
}

// Empty lines are dropped, so the size of the result can serve as a count; a line of blanks still
// counts.
QStringList nonEmptyLines(const QString &text)
{
    static const QRegularExpression breaks(u"\r\n|[\n\r\v\f\u0085\u2028\u2029]"_s);
    return text.split(breaks, Qt::SkipEmptyParts);
}

} // namespace

// The first match decides, so the order is part of the result: marker files come first, then the
// source of the front controller, and the words in composer.json last.
QString ProjectHealthScanner::detectFramework(const QString &folder)
{
    if (exists(folder, u"artisan"_s))
        return u"Laravel"_s;
    if (exists(folder, u"bin/console"_s))
        return u"Symfony"_s;
    if (exists(folder, u"wp-config.php"_s))
        return u"WordPress"_s;
    const std::optional<QString> index = readUtf8(QDir(folder).filePath(u"public/index.php"_s));
    if (index && index->contains(u"Slim\\App"_s))
        return u"Slim"_s;
    const std::optional<QString> composer = readUtf8(QDir(folder).filePath(u"composer.json"_s));
    if (!composer)
        return u"Custom PHP"_s;
    // A list and not a hash, because the order settles ties: a composer.json that mentions both
    // laravel and symfony gives Laravel.
    static const QList<std::pair<QString, QString>> words = {
        {u"laravel"_s, u"Laravel"_s},   {u"symfony"_s, u"Symfony"_s},
        {u"cakephp"_s, u"CakePHP"_s},   {u"codeigniter"_s, u"CodeIgniter"_s},
        {u"yiisoft"_s, u"Yii"_s},
    };
    for (const auto &[word, label] : words)
        if (composer->contains(word))
            return label;
    return u"Custom PHP"_s;
}

QString ProjectHealthScanner::diskUsage(const QString &folder)
{
    try {
        const ProcessResult result = ProcessRunner::run(u"/usr/bin/du"_s, {u"-sh"_s, folder}, {},
                                                        {}, commandTimeoutSeconds, 65536);
        // du also exits non-zero when it could not read some subfolder, so a partial total is
        // shown as N/A.
        if (result.exitCode != 0)
            return u"N/A"_s;
        // du separates size and path with a tab: "12M\t/srv/app" gives "12M".
        const QString first = result.stdOut.split(u'\t').value(0, u"N/A"_s);
        return first.trimmed();
    } catch (const ProcessLaunchError &) {
        return u"N/A"_s;
    }
}

// Blocks while du and git run, one after the other, each with its own time limit; scan() moves the
// call off the calling thread.
ProjectHealth ProjectHealthScanner::scanNow(const Site &site, const QString &logDir)
{
    const QString folder = site.path;
    ProjectHealth health;
    health.id = QUuid::createUuid();
    health.siteName = site.name;
    health.phpVersion = site.phpVersion.toString();
    // A stand-by value, replaced further down when the folder has a valid modification time.
    health.lastModified = QDateTime::currentDateTime();
    health.diskUsage = diskUsage(folder);
    health.composerLock = exists(folder, u"composer.lock"_s);
    health.envExists = exists(folder, u".env"_s);
    health.framework = detectFramework(folder);
    // Only the key names are searched for; their values are not examined.
    if (const std::optional<QString> env = readUtf8(QDir(folder).filePath(u".env"_s)))
        health.databaseConfigured =
            env->contains(u"DB_CONNECTION"_s) || env->contains(u"DATABASE_URL"_s);

    if (exists(folder, u".git"_s)) {
        // A repository on a slow disk or a huge tree must not hold the scan forever.
        try {
            // On a detached HEAD git prints nothing here, which leaves an empty branch name. The
            // field stays unset only when the folder has no .git.
            health.gitBranch = ProcessRunner::run(u"/usr/bin/git"_s,
                                                  {u"-C"_s, folder, u"branch"_s,
                                                   u"--show-current"_s},
                                                  {}, {}, commandTimeoutSeconds)
                                   .stdOut.trimmed();
        } catch (const ProcessLaunchError &) {
            health.gitBranch = u"unknown"_s;
        }
        qsizetype changes = 0;
        try {
            // The porcelain format prints one line for each changed path, so the number of lines
            // is the number of changes. An untracked folder counts once.
            changes = nonEmptyLines(ProcessRunner::run(u"/usr/bin/git"_s,
                                                       {u"-C"_s, folder, u"status"_s,
                                                        u"--porcelain"_s},
                                                       {}, {}, commandTimeoutSeconds)
                                        .stdOut)
                          .size();
        } catch (const ProcessLaunchError &) {
        }
        // The second argument is the plural ending: 1 gives "1 change" and 3 gives "3 changes".
        health.gitStatus = changes == 0 ? u"Clean"_s
                                        : u"%1 change%2"_s.arg(changes).arg(changes == 1
                                                                               ? QString()
                                                                               : u"s"_s);
    }
    // The pin is reported only when node_modules exists too.
    if (exists(folder, u"node_modules"_s))
        if (const std::optional<QString> pin = readUtf8(QDir(folder).filePath(u".nvmrc"_s)))
            health.nodeVersion = pin->trimmed();
    const QFileInfo info(folder);
    if (info.exists() && info.lastModified().isValid())
        health.lastModified = info.lastModified();

    // For version 8.3 the file name is php8.3-fpm-error.log.
    const QString log = logDir + u"/php"_s + site.phpVersion.toString() + u"-fpm-error.log"_s;
    if (const std::optional<QString> text = readUtf8(log, errorLogTailBytes)) {
        const QStringList lines = nonEmptyLines(*text);
        // Keeps the last five lines: of 12 the copy starts at index 7, and of 3 the negative start
        // is raised to 0, so all are kept.
        health.phpErrors = lines.mid(std::max<qsizetype>(0, lines.size() - 5));
    }
    return health;
}

QCoro::Task<ProjectHealth> ProjectHealthScanner::scan(Site site, QString logDir)
{
    // The site and the folder are copied into the task, so the worker does not depend on the
    // coroutine's own parameters.
    QFuture<ProjectHealth> future =
        QtConcurrent::run([site, logDir] { return scanNow(site, logDir); });
    co_return co_await future;
}
