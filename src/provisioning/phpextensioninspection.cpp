// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/phpextensioninspection.h"

#include "core/processrunner.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace PhpExtensionSources {

namespace {
// Works out, for one PHP version, how each extension of a fixed catalog stands, by running its php
// binary and comparing the module lists it prints. inspect() makes two groups of runs: PHP's own
// configuration first, then the same with the managed folder on the scan path.
// parseModuleListing() turns the listings into sets, and rowFor() tests those sets in a fixed
// order to give each name its source. A launch failure or a non-zero exit code yields rows marked
// missing plus an error text. inspectAsync() does the same work on a pool thread.
const QList<std::pair<PhpExtensionSource, QString>> &names()
{
    static const QList<std::pair<PhpExtensionSource, QString>> all = {
        {PhpExtensionSource::checking, u"checking"_s},
        {PhpExtensionSource::builtIn, u"builtIn"_s},
        {PhpExtensionSource::runtime, u"runtime"_s},
        {PhpExtensionSource::calvora, u"calvora"_s},
        {PhpExtensionSource::available, u"available"_s},
        {PhpExtensionSource::missing, u"missing"_s},
    };
    return all;
}
} // namespace

QString rawValue(PhpExtensionSource source)
{
    for (const auto &[value, name] : names()) {
        if (value == source)
            return name;
    }
    return {};
}

std::optional<PhpExtensionSource> fromRawValue(QStringView text)
{
    for (const auto &[value, name] : names()) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

} // namespace PhpExtensionSources

namespace PhpExtensionInspector {

namespace {

// Given to each run on its own. With free pool threads, two groups of slow runs cost about 30
// seconds, not the 75 of five in a row.
constexpr double commandTimeoutSeconds = 15.0;

// The three flags stay false, so PhpExtensionManager::setEnabled() turns down a switch on such a
// row.
QList<PhpExtensionInfo> rowsFor(PhpExtensionSource source, const QString &detail)
{
    QList<PhpExtensionInfo> rows;
    for (const QString &name : catalog())
        rows << PhpExtensionInfo {name, false, false, false, source, detail};
    return rows;
}

// Keeps a row for each catalog name, so a list shown from it does not shrink; the cause itself
// travels in `error`.
PhpExtensionInspection failed(const QString &error)
{
    return {rowsFor(PhpExtensionSource::missing, u"Inspection failed"_s), error};
}

// A run's result, or why the program could not be started: an exception would not cross the
// worker thread of a side-by-side run as itself.
struct PhpRun
{
    ProcessResult result;
    std::optional<QString> launchError;
};

// Only a launch failure becomes `launchError`. A php that started and exited with a non-zero code
// comes back in `result`, and inspect() has to check that code itself.
PhpRun runPhp(const QString &php, const QStringList &arguments,
              const QMap<QString, QString> &environment = {})
{
    try {
        return {ProcessRunner::run(php, arguments, environment, {}, commandTimeoutSeconds), {}};
    } catch (const ProcessLaunchError &error) {
        return {{}, error.message()};
    }
}

// The order of the list decides which failure is reported when several runs could not start.
std::optional<QString> firstLaunchError(std::initializer_list<const PhpRun *> runs)
{
    for (const PhpRun *run : runs) {
        if (run->launchError)
            return run->launchError;
    }
    return std::nullopt;
}

// The order of the tests is the rule. A compiled-in module is listed by all three runs, and one
// loaded by PHP's own ini files is normally listed by the managed run too, so the first match
// names the earliest origin. For example, redis in both `runtime` and `managed` becomes `runtime`
// and cannot be switched; redis in `managed` alone becomes `calvora` and can.
PhpExtensionInfo rowFor(const QString &name, PhpVersion version, const QSet<QString> &compiledIn,
                        const QSet<QString> &runtime, const QSet<QString> &managed,
                        const QString &extensionFolder)
{
    if (compiledIn.contains(name))
        return {name,
                true,
                true,
                false,
                PhpExtensionSource::builtIn,
                u"Built into PHP "_s + version.toString()};
    if (runtime.contains(name))
        return {
            name, true, true, false, PhpExtensionSource::runtime, u"Enabled by the PHP runtime"_s};
    if (managed.contains(name))
        return {name, true, true, true, PhpExtensionSource::calvora, u"Managed by Calvora"_s};
    // Without the check for an empty folder, the path would become "/redis.so" and the test would
    // look in the root directory.
    if (!extensionFolder.isEmpty()
        && QFileInfo(extensionFolder + u'/' + name + u".so"_s).isReadable())
        return {
            name, false, true, true, PhpExtensionSource::available, u"Installed and available"_s};
    return {
        name, false, false, false, PhpExtensionSource::missing, name + u".so is not installed"_s};
}

} // namespace

const QStringList &catalog()
{
    // Lower case matters: the names are compared as they are with the output of
    // parseModuleListing() and are used to build the .so file names.
    static const QStringList names
        = {u"redis"_s, u"imagick"_s, u"gd"_s, u"opcache"_s, u"zip"_s, u"bcmath"_s, u"pdo_mysql"_s};
    return names;
}

QList<PhpExtensionInfo> placeholderRows()
{
    return rowsFor(PhpExtensionSource::checking, u"Checking runtime…"_s);
}

QSet<QString> parseModuleListing(const QString &listing)
{
    QSet<QString> modules;
    for (const QString &line : listing.split(u'\n')) {
        // Trimming also drops a carriage return; lower case makes "PDO" and "pdo" the same module.
        QString name = line.trimmed().toLower();
        if (name.isEmpty() || name.startsWith(u'[') || name.startsWith(u"warning"_s)
            || name.startsWith(u"php warning"_s))
            continue;
        // PHP lists this module both as a PHP module and as a Zend module; the set folds the two
        // lines into one.
        if (name == u"zend opcache")
            name = u"opcache"_s;
        modules.insert(name);
    }
    return modules;
}

PhpExtensionInspection inspect(PhpVersion version, const QString &phpPath,
                               const QString &confdDirectory)
{
    const QFileInfo php(phpPath);
    // Tested before any run, so that each row's detail can name the version instead of showing a
    // bare launch error.
    if (!php.isFile() || !php.isExecutable()) {
        const QString text = u"PHP "_s + version.toString();
        return {rowsFor(PhpExtensionSource::missing, text + u" is not installed"_s),
                text + u" is not installed, so its extensions cannot be inspected."_s};
    }
    // The three runs of the build's own configuration do not depend on each other, nor do the
    // two with the scan path: each group runs side by side.
    QFuture<PhpRun> compiledInRun = QtConcurrent::run([phpPath] {
        // `-n` makes PHP read no php.ini, so this listing holds just what is compiled into the
        // binary.
        return runPhp(phpPath, {u"-n"_s, u"-m"_s});
    });
    QFuture<PhpRun> runtimeRun
        = QtConcurrent::run([phpPath] { return runPhp(phpPath, {u"-m"_s}); });
    // Runs on the calling thread while the other two use the pool, so three runs need only two
    // extra threads.
    const PhpRun iniRun = runPhp(phpPath, {u"--ini"_s});
    // result() blocks until the run has ended. Both futures are collected before the first return,
    // so no run of this group is still going when a failure is reported.
    const PhpRun compiledInDone = compiledInRun.result();
    const PhpRun runtimeDone = runtimeRun.result();
    if (const auto error = firstLaunchError({&compiledInDone, &runtimeDone, &iniRun}))
        return failed(*error);
    const ProcessResult &compiledIn = compiledInDone.result;
    const ProcessResult &runtime = runtimeDone.result;
    const ProcessResult &ini = iniRun.result;
    const QList<const ProcessResult *> own = {&compiledIn, &runtime, &ini};
    if (std::any_of(own.cbegin(), own.cend(), [](auto *r) { return r->exitCode != 0; })) {
        QString message = u"PHP runtime inspection failed."_s;
        // The first run with text on its error stream supplies the message; the general sentence
        // remains only when all three were silent.
        for (const ProcessResult *result : own) {
            if (!result->stdErr.isEmpty()) {
                message = result->stdErr;
                break;
            }
        }
        return failed(PhpExtensionError(1, message).message());
    }

    // PHP_INI_SCAN_DIR replaces PHP's built-in scan folder, so that folder has to be listed again
    // or its modules would drop out of the managed run. With "/a/conf.d" found and "/b/conf.d"
    // given, the value is "/a/conf.d:/b/conf.d", and the managed folder is read last.
    QStringList scan;
    if (const std::optional<QString> folder
        = PhpFpmManager::parseIniScanDirectory(ini.stdOut + u'\n' + ini.stdErr))
        scan << *folder;
    scan << confdDirectory;
    const QMap<QString, QString> environment = {{u"PHP_INI_SCAN_DIR"_s, scan.join(u':')}};
    QFuture<PhpRun> managedRun = QtConcurrent::run(
        [phpPath, environment] { return runPhp(phpPath, {u"-m"_s}, environment); });
    // Asked under the same environment as the listing, because an ini file in either folder can
    // change extension_dir.
    const PhpRun folderRun
        = runPhp(phpPath, {u"-r"_s, u"echo ini_get('extension_dir');"_s}, environment);
    const PhpRun managedDone = managedRun.result();
    if (const auto error = firstLaunchError({&managedDone, &folderRun}))
        return failed(*error);
    const ProcessResult &managed = managedDone.result;
    const ProcessResult &folder = folderRun.result;
    if (managed.exitCode != 0 || folder.exitCode != 0) {
        const QString message = !managed.stdErr.isEmpty() ? managed.stdErr : folder.stdErr;
        return failed(PhpExtensionError(2, message).message());
    }

    const QSet<QString> compiledInSet = parseModuleListing(compiledIn.stdOut);
    const QSet<QString> runtimeSet = parseModuleListing(runtime.stdOut);
    const QSet<QString> managedSet = parseModuleListing(managed.stdOut);
    const QString extensionFolder = folder.stdOut.trimmed();
    PhpExtensionInspection result;
    for (const QString &name : catalog())
        result.extensions << rowFor(name, version, compiledInSet, runtimeSet, managedSet,
                                    extensionFolder);
    return result;
}

QCoro::Task<PhpExtensionInspection> inspectAsync(PhpVersion version, QString phpPath,
                                                 QString confdDirectory)
{
    // The lambda holds its own copies of the arguments, so the worker thread does not read the
    // coroutine's frame.
    QFuture<PhpExtensionInspection> run = QtConcurrent::run(
        [version, phpPath, confdDirectory] { return inspect(version, phpPath, confdDirectory); });
    PhpExtensionInspection inspection = co_await run;
    co_return inspection;
}

} // namespace PhpExtensionInspector
