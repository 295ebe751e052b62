// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a loadable Xdebug, the PHP checks and the managed ini text.
#include "debugging/extensionsearch.h"
#include "debugging/xdebugerror.h"
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <exception>
#include <variant>

namespace {

// Finds an Xdebug that a PHP build can load, checks that it runs in debug mode, and writes the ini
// text that configures it. A refresh copies paths into a plain context, searches on a worker
// thread, then publishes one runtime state per version; versions with an enabled site and an ini
// file also go through the runtime check. The coroutines guard against the manager being destroyed
// while they wait, so members are used after a wait only once the guard has been tested. The
// script exits 0 on success, and its strict comparison matters because "debug,develop" matches at
// position 0, which a loose test would read as false.
const QString runtimeCheckScript = QStringLiteral(
    "exit(extension_loaded('xdebug') && strpos((string) ini_get('xdebug.mode'), 'debug') !== "
    "false ? 0 : 1);");

} // namespace

// Gathers the version text and folders as plain values on the calling side, so the search on a
// worker thread never has to read the manager's members.
XdebugDiscoveryContext XdebugManager::makeDiscoveryContext(PhpVersion version) const
{
    return {version.toString(), m_binary.phpBinaryPath(version), m_config.binaryDir(),
            m_config.configDir()};
}

// Asks the given PHP binary itself to load the file, so the answer holds for that build only; a
// file accepted by one PHP version may be refused by another.
bool XdebugManager::canLoadExtension(const QString &extensionPath, const QString &phpPath)
{
    return phpLoadsExtensionFile(phpPath, QStringLiteral("zend_extension"), extensionPath,
                                 QStringLiteral("xdebug"));
}

// Tries fixed, version-specific places first and returns the first file that loads, then widens to
// the folders PHP reports and the package roots. Returns nullopt when PHP is not executable or no
// candidate loads. It uses only its context, which is what lets it run off the main thread.
std::optional<QString> XdebugManager::discoverExtension(const XdebugDiscoveryContext &context)
{
    if (!ExtensionSearch::isExecutableFile(context.phpPath))
        return std::nullopt;
    const QString &v = context.version;
    const auto canLoad = [&context](const QString &path) {
        return canLoadExtension(path, context.phpPath);
    };
    // The order is the preference. With version 8.3 and binary folder /b, the first two tries are
    // /b/php8.3/lib/xdebug.so and /b/extensions/xdebug-8.3.so, then the config folder's copy.
    const QStringList direct {
        context.binaryDirectory + QStringLiteral("/php") + v + QStringLiteral("/lib/xdebug.so"),
        context.binaryDirectory + QStringLiteral("/extensions/xdebug-") + v + QStringLiteral(".so"),
        context.configDirectory + QStringLiteral("/php/extensions/xdebug-") + v
            + QStringLiteral(".so"),
    };
    for (const QString &path : direct) {
        const QFileInfo info(path);
        // The cheap file tests come first, so PHP is asked only about files that exist and can be
        // read.
        if (info.isFile() && info.isReadable() && canLoad(path))
            return path;
    }
    QStringList candidates;
    // Either lookup may give nothing and then adds no candidate. These folders stand ahead of the
    // scanned roots, so PHP's own extension folder is preferred.
    if (const auto folder = ExtensionSearch::phpConfigExtensionDirectory(context.phpPath, v))
        candidates << *folder + QStringLiteral("/xdebug.so");
    if (const auto folder = ExtensionSearch::phpExtensionDirectory(context.phpPath))
        candidates << *folder + QStringLiteral("/xdebug.so");
    // Homebrew's places (a distribution's folder is the extension folder asked for above).
    const QStringList roots {
        context.binaryDirectory + QStringLiteral("/php") + v
            + QStringLiteral("/lib/php/extensions"),
        QStringLiteral("/opt/homebrew/opt/php@") + v + QStringLiteral("/lib/php/extensions"),
        QStringLiteral("/opt/homebrew/opt/php@") + v + QStringLiteral("/pecl"),
        QStringLiteral("/usr/local/opt/php@") + v + QStringLiteral("/lib/php/extensions"),
        QStringLiteral("/usr/local/opt/php@") + v + QStringLiteral("/pecl"),
    };
    candidates << ExtensionSearch::scanRoots(roots, QStringLiteral("xdebug.so"));
    return ExtensionSearch::firstLoadable(candidates, canLoad);
}

QString XdebugManager::cleanDiagnosticOutput(const QString &text)
{
    return ExtensionSearch::cleanDiagnostic(text, 6, 800, true);
}

// Builds the whole ini file, ending in a newline. Without an extension path the zend_extension
// line is left out, so the text only configures Xdebug and something else has to load it.
QString XdebugManager::xdebugIniContents(const std::optional<QString> &extensionPath,
                                         const QString &logPath)
{
    QStringList lines {
        QStringLiteral("; Managed by Calvora. Changes may be replaced."),
        QStringLiteral("; Xdebug remains loaded per PHP version; requests start only with "
                       "XDEBUG_TRIGGER."),
    };
    if (extensionPath) {
        lines << QStringLiteral("zend_extension=\"")
                + ExtensionSearch::escapeIniValue(*extensionPath) + u'"';
    }
    // The mode must keep "debug" in it, because the runtime check script fails any PHP whose
    // xdebug.mode lacks that word.
    lines << QStringLiteral("xdebug.mode=debug,develop")
          << QStringLiteral("xdebug.start_with_request=trigger")
          << QStringLiteral("xdebug.start_upon_error=no")
          << QStringLiteral("xdebug.client_host=127.0.0.1")
          << QStringLiteral("xdebug.client_port=9003")
          << QStringLiteral("xdebug.discover_client_host=0")
          << QStringLiteral("xdebug.idekey=CALVORA")
          << QStringLiteral("xdebug.log=\"") + ExtensionSearch::escapeIniValue(logPath) + u'"'
          << QStringLiteral("xdebug.log_level=0");
    return lines.join(u'\n') + u'\n';
}

QCoro::Task<std::optional<QString>>
XdebugManager::discoverInBackground(XdebugDiscoveryContext context)
{
    // The context is captured by value, so the worker owns its copy and does not depend on this
    // coroutine's frame or on the manager.
    QFuture<std::optional<QString>> search
        = QtConcurrent::run([context] { return discoverExtension(context); });
    co_return co_await std::move(search);
}

// Returns true when the check passes. On failure the quiet flag decides: quiet callers get false,
// others get an exception carrying the cleaned diagnostic. False also comes back, even when not
// quiet, if the manager is destroyed during the first wait.
QCoro::Task<bool> XdebugManager::verifyRuntime(PhpVersion version, bool quiet)
{
    const QPointer<XdebugManager> self(this);
    co_await m_phpFpm.cacheSystemScanDirectory(version, true);
    if (!self)
        co_return false;
    const std::optional<QString> diagnostic = co_await ExtensionSearch::runtimeCheck(
        m_binary.phpBinaryPath(version), m_phpFpm.xdebugEnvironment(version), runtimeCheckScript,
        QStringLiteral("xdebug"), !quiet);
    // An empty result means success here; a value is the text of what went wrong.
    if (!diagnostic)
        co_return true;
    if (quiet)
        co_return false;
    throw XdebugError::makeVerificationFailed(version, cleanDiagnosticOutput(*diagnostic));
}

QCoro::Task<bool> XdebugManager::loadedWithoutManagedIni(PhpVersion version)
{
    return buildLoadsExtension(version, true, QStringLiteral("xdebug"));
}

// Works out the state of one version and publishes it. The outcomes are failed when the PHP binary
// is absent, missing when no extension loads, installed when no enabled site uses the version, and
// active or failed depending on the runtime check.
QCoro::Task<void> XdebugManager::refreshRuntime(PhpVersion version)
{
    // A refresh already under way for this version will publish its own result, so a second call
    // leaves without starting another search.
    if (runtimeState(version).kind() == XdebugRuntimeState::Kind::checking)
        co_return;
    if (!QFileInfo::exists(m_binary.phpBinaryPath(version))) {
        setRuntimeState(
            version,
            XdebugRuntimeState::failed(XdebugError::makePhpUnavailable(version).message()));
        co_return;
    }
    // Set before the first wait, so that an overlapping call sees it and returns at the test
    // above.
    setRuntimeState(version, XdebugRuntimeState::checking());
    const QPointer<XdebugManager> self(this);
    const std::optional<QString> path
        = co_await discoverInBackground(makeDiscoveryContext(version));
    if (!self)
        co_return;
    if (!path) {
        setRuntimeState(version, XdebugRuntimeState::missing());
        co_return;
    }
    // The check only matters for a version in use; unused, the version is installed anyway.
    const bool used = hasEnabledSite(version);
    // Stays false when the version is in use but its ini file does not exist, so that case ends as
    // failed without running PHP.
    bool passed = false;
    if (used && QFileInfo::exists(iniPath(version))) {
        try {
            // Called with quiet off, so a failed check arrives as an exception, which is turned
            // into false below. The text is dropped; the published message is the general one
            // about repair.
            passed = co_await verifyRuntime(version, false);
        } catch (const std::exception &) {
            passed = false;
        }
        if (!self)
            co_return;
    }
    if (!used || passed) {
        setRuntimeState(version,
                        used ? XdebugRuntimeState::active(*path)
                             : XdebugRuntimeState::installed(*path));
    } else {
        setRuntimeState(version,
                        XdebugRuntimeState::failed(
                            QStringLiteral("Xdebug is installed but its PHP ") + version.toString()
                            + QStringLiteral(" debugger pool needs repair.")));
    }
}

// Refreshes the versions one after another, each finishing before the next begins. The list is
// taken by value because the coroutine outlives the caller's expression.
QCoro::Task<void> XdebugManager::refreshRuntimes(QList<PhpVersion> versions)
{
    QList<PhpVersion> unique;
    for (PhpVersion version : std::as_const(versions)) {
        // Keeps the first occurrence and its place: 8.3, 8.1, 8.3 becomes 8.3, 8.1.
        if (!unique.contains(version))
            unique << version;
    }
    const QPointer<XdebugManager> self(this);
    for (PhpVersion version : std::as_const(unique)) {
        // Tested on each round because the manager may have been destroyed during the previous
        // wait, and the next call goes through it.
        if (!self)
            co_return;
        co_await refreshRuntime(version);
    }
}
