// SPDX-License-Identifier: GPL-3.0-or-later
#include "laraveltoolsmanager.h"

#include "core/binarymanager.h"
#include "core/filelogger.h"
#include "core/notificationmanager.h"
#include "core/processrunner.h"
#include "provisioning/binarydownloadmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace {

// Standard output, or standard error when a command printed nothing else.
QString outputOf(const ProcessResult &result)
{
    // With text on both streams, only standard output is returned.
    return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
}

// Looks for Composer, and when there is none waits for the download and looks again, so the second
// look decides whether the install worked. Both pointers are used after the call has first
// suspended, so the objects must outlive the task.
QCoro::Task<std::optional<QString>> findOrInstallComposer(BinaryManager *binaries,
                                                          BinaryDownloadManager *downloads)
{
    if (std::optional<QString> found = binaries->composerPath())
        co_return found;
    QCoro::Task<void> install = downloads->downloadAndInstallComposer();
    co_await std::move(install);
    co_return binaries->composerPath();
}

} // namespace

// The two managers are held by reference and must outlive this object. Either function may be
// empty: without findComposer, runComposer() reports Composer as missing; without scanDirectories,
// PHP gets no extra configuration folders.
LaravelToolsManager::LaravelToolsManager(BinaryManager &binaries,
                                         NotificationManager &notifications,
                                         ComposerLocator findComposer,
                                         ScanDirectories scanDirectories, QObject *parent)
    : QObject(parent)
    , m_binaries(binaries)
    , m_notifications(notifications)
    , m_findComposer(std::move(findComposer))
    , m_scanDirectories(std::move(scanDirectories))
{ }

LaravelToolsManager &LaravelToolsManager::shared()
{
    static LaravelToolsManager instance(
        BinaryManager::shared(), NotificationManager::shared(),
        [] {
            return findOrInstallComposer(&BinaryManager::shared(),
                                         &BinaryDownloadManager::shared());
        },
        [](PhpVersion version) {
            return PhpFpmManager::shared().scanDirectories(version, false);
        });
    return instance;
}

QString LaravelToolsManager::composerFailure(const QString &output)
{
    // "Composer is operating significantly slower than normal because you do not have the PHP
    // curl extension enabled." and the same about Xdebug say nothing about the failure.
    const QString environmentWarning = QStringLiteral("Composer is operating ");
    QStringList lines;
    for (const QString &line : output.split(u'\n')) {
        // Only trailing white space is cut; leading spaces stay, so the indentation of an error
        // block survives. A line of nothing but spaces ends at 0 and counts as blank.
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        const bool blank = end == 0;
        // Blank lines are dropped at the start and after another blank, so at most one remains
        // between two blocks.
        if ((blank && (lines.isEmpty() || lines.last().isEmpty()))
            || line.startsWith(environmentWarning))
            continue;
        lines.append(line.left(end));
    }
    // Blank runs are already collapsed, so removing one line is enough. The synopsis test below
    // looks at the last line only and would miss it behind a blank one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // `create-project [-s|--stability STABILITY] ... [<package> [<directory> [<version>]]]`,
    // often longer than all a failure text shows.
    static const QRegularExpression synopsis(QStringLiteral("^[a-z][a-z0-9:-]* \\[.*\\]$"));
    if (!lines.isEmpty() && synopsis.match(lines.last()).hasMatch()) {
        lines.removeLast();
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
    }
    // An exception's block starts with where it was thrown, a dependency conflict with its
    // summary; the progress lines above them are not the failure.
    static const QRegularExpression failureStart(
        QStringLiteral("^(In \\S+ line \\d+:|Your (requirements|lock file) .*)$"));
    const auto start = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return failureStart.match(line).hasMatch();
    });
    // Without a recognised start the whole filtered text is returned, so an unfamiliar failure
    // still shows something.
    return QStringList(start == lines.cend() ? lines.cbegin() : start, lines.cend()).join(u'\n');
}

// Extra variables for a PHP run. Folders /a and /b give PHP_INI_SCAN_DIR the value "/a:/b"; with
// no folders the variable is left out rather than set to an empty value.
QMap<QString, QString> LaravelToolsManager::phpEnvironment(PhpVersion version) const
{
    QMap<QString, QString> environment;
    if (m_scanDirectories) {
        const QStringList folders = m_scanDirectories(version);
        if (!folders.isEmpty())
            environment.insert(QStringLiteral("PHP_INI_SCAN_DIR"), folders.join(u':'));
    }
    return environment;
}

// Counts overlapping commands, so only the step from 0 to 1 is announced. Each begin() needs
// exactly one end() on the paths where the manager still exists, or isExecuting() stays true.
void LaravelToolsManager::begin()
{
    if (m_running++ == 0)
        Q_EMIT isExecutingChanged();
}

// The count drops before the signal goes out, so a listener already reads isExecuting() as false.
// With two commands running, the first to finish announces nothing.
void LaravelToolsManager::end()
{
    if (--m_running == 0)
        Q_EMIT isExecutingChanged();
}

// Equal text raises no signal, so a listener cannot count commands by it. When commands overlap,
// the one that finishes last leaves its output here.
void LaravelToolsManager::setLastOutput(const QString &text)
{
    if (text == m_lastOutput)
        return;
    m_lastOutput = text;
    Q_EMIT lastOutputChanged();
}

// The parameters are taken by value because the coroutine goes on after its caller has moved on,
// when references could dangle.
QCoro::Task<bool> LaravelToolsManager::runArtisan(QStringList arguments, QString projectFolder,
                                                  PhpVersion phpVersion)
{
    begin();
    const QString artisan = QDir(projectFolder).filePath(QStringLiteral("artisan"));
    if (!QFileInfo::exists(artisan)) {
        setLastOutput(QStringLiteral("Error: artisan file not found in ") + projectFolder);
        end();
        co_return false;
    }
    const QString php = m_binaries.phpBinaryPath(phpVersion);
    // A command may outlast this manager (the application quitting).
    const QPointer<LaravelToolsManager> self(this);
    bool succeeded = false;
    try {
        QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
            php, QStringList {artisan} + arguments, phpEnvironment(phpVersion), projectFolder,
            commandTimeoutSeconds);
        const ProcessResult result = co_await std::move(run);
        // Members may be gone after the wait, so this check comes before any use of them. The
        // result is a local value and can still answer the caller.
        if (!self)
            co_return result.exitCode == 0;
        setLastOutput(outputOf(result));
        succeeded = result.exitCode == 0;
        if (succeeded)
            m_notifications.send(QStringLiteral("Artisan Command Complete"),
                                 QStringLiteral("php artisan ") + arguments.join(u' ')
                                     + QStringLiteral(" executed successfully."));
        else
            m_notifications.send(
                QStringLiteral("Artisan Command Failed"),
                QStringLiteral("Artisan exited with code %1.").arg(result.exitCode));
    } catch (const ProcessLaunchError &error) {
        // There is no exit code here, so succeeded keeps its initial false.
        setLastOutput(QStringLiteral("Failed: ") + error.message());
        m_notifications.send(QStringLiteral("Artisan Command Failed"), error.message());
    }
    // Comes after the output is stored, so a listener told that the work has ended finds this
    // command's text.
    end();
    co_return succeeded;
}

// Works like runArtisan(), but may suspend twice, once to find Composer and once to run it, so the
// manager's existence is checked after each wait.
QCoro::Task<bool> LaravelToolsManager::runComposer(QStringList arguments, QString projectFolder,
                                                   PhpVersion phpVersion)
{
    begin();
    // A command may outlast this manager (the application quitting).
    const QPointer<LaravelToolsManager> self(this);
    std::optional<QString> composer;
    if (m_findComposer) {
        // A failed search is only logged: composer stays empty and the call ends with the same
        // message as when nothing was found.
        try {
            QCoro::Task<std::optional<QString>> find = m_findComposer();
            composer = co_await std::move(find);
        } catch (const std::exception &error) {
            logDebug(QStringLiteral("Composer could not be found: ")
                     + QString::fromUtf8(error.what()));
        }
        // Stands after the catch block, so it covers both a finished and a failed search before a
        // member is used.
        if (!self)
            co_return false;
    }
    // Covers a missing locator, a search without result and an empty path alike.
    if (!composer || composer->isEmpty()) {
        setLastOutput(composerMissingText);
        end();
        co_return false;
    }

    const QString php = m_binaries.phpBinaryPath(phpVersion);
    QString program = *composer;
    QStringList programArguments = arguments;
    // The archive is no program of its own: it runs under the site's PHP.
    if (program.endsWith(QStringLiteral(".phar"))) {
        // With /opt/composer.phar and the argument "install", PHP becomes the program and its
        // arguments are "/opt/composer.phar install".
        programArguments.prepend(program);
        program = php;
    }
    QMap<QString, QString> environment = phpEnvironment(phpVersion);
    const QString path = qEnvironmentVariable("PATH");
    // The site's PHP first, so that Composer's own `php` calls use it; never an empty entry,
    // which would put the project folder itself on the path.
    environment.insert(QStringLiteral("PATH"),
                       php.isEmpty() ? path : QFileInfo(php).path() + u':' + path);
    // Composer otherwise warns when it runs as root.
    environment.insert(QStringLiteral("COMPOSER_ALLOW_SUPERUSER"), QStringLiteral("1"));

    bool succeeded = false;
    try {
        QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
            program, programArguments, environment, projectFolder, commandTimeoutSeconds);
        const ProcessResult result = co_await std::move(run);
        if (!self)
            co_return result.exitCode == 0;
        setLastOutput(outputOf(result));
        succeeded = result.exitCode == 0;
        // cleanPath() drops a closing slash: for "/srv/shop/" fileName() alone would be empty,
        // while this way the message names "shop".
        if (succeeded)
            m_notifications.send(QStringLiteral("Composer Command Complete"),
                                 QStringLiteral("Composer completed for ")
                                     + QFileInfo(QDir::cleanPath(projectFolder)).fileName());
        else
            m_notifications.send(
                QStringLiteral("Composer Command Failed"),
                QStringLiteral("Composer exited with code %1.").arg(result.exitCode));
    } catch (const ProcessLaunchError &error) {
        setLastOutput(QStringLiteral("Failed: ") + error.message());
        m_notifications.send(QStringLiteral("Composer Command Failed"), error.message());
    }
    end();
    co_return succeeded;
}
