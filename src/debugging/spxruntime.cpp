// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a loadable SPX, the PHP checks, the managed ini text and the installation.
#include "debugging/extensionsearch.h"
#include "debugging/spxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/processrunner.h"
#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/downloader.h"
#include "provisioning/filedigest.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent>

#include <exception>
#include <variant>

namespace {

// Finds an SPX extension that a given PHP can load, installs one through Homebrew when none is
// found, composes the ini text that configures it, and records the outcome as a state per PHP
// version. discoverExtension is the shared step: refreshRuntime runs it on a worker thread, and
// installExtension calls it before and after installing. refreshRuntime sets a version to checking
// and then to missing, installed, active or failed, with verifyRuntime deciding between the last
// two. The coroutines test a QPointer after waiting, since the manager may have been destroyed
// meanwhile.
constexpr qint64 installOutputCap = 4 * 1024 * 1024;
const QString homebrewTap = QStringLiteral("shivammathur/extensions");

// Keeps brew from updating itself before a command and from cleaning up other packages after an
// install, so that a run does little beyond the work asked for.
QMap<QString, QString> homebrewEnvironment()
{
    return {{QStringLiteral("HOMEBREW_NO_AUTO_UPDATE"), QStringLiteral("1")},
            {QStringLiteral("HOMEBREW_NO_INSTALL_CLEANUP"), QStringLiteral("1")}};
}

// Standard output is used only when the error stream is entirely empty, so even a single warning
// on the error stream takes its place.
QString failureDetails(const ProcessResult &result)
{
    return SpxManager::cleanDiagnosticOutput(result.stdErr.isEmpty() ? result.stdOut
                                                                     : result.stdErr);
}

QString installFailed(const QString &version, const QString &details)
{
    return QStringLiteral("SPX installation failed for PHP ") + version + QStringLiteral(". ")
        + details;
}

} // namespace

QString SpxManager::cleanDiagnosticOutput(const QString &text)
{
    return ExtensionSearch::cleanDiagnostic(text, 8, 1000, false);
}

// Without an extension path the "extension=" line is left out and the settings still apply, which
// suits a PHP that already loads SPX by other means. The path, the key and the data directory
// stand between double quotes and are therefore escaped.
QString SpxManager::spxIniContents(const std::optional<QString> &extensionPath,
                                   const QString &accessKey, const QString &dataDirectory)
{
    QStringList lines {QStringLiteral("; Managed by Calvora. Changes may be replaced."),
                       QStringLiteral("[spx]")};
    if (extensionPath)
        lines << QStringLiteral("extension=\"") + ExtensionSearch::escapeIniValue(*extensionPath)
                + u'"';
    // Output compression is switched off because SPX's web interface does not work with zlib
    // compressing the output. The empty last entry makes join() end the text with a line break.
    lines << QStringLiteral("spx.http_enabled=1")
          << QStringLiteral("spx.http_key=\"") + ExtensionSearch::escapeIniValue(accessKey) + u'"'
          << QStringLiteral("spx.http_ip_whitelist=\"127.0.0.1\"")
          << QStringLiteral("spx.data_dir=\"") + ExtensionSearch::escapeIniValue(dataDirectory)
            + u'"'
          << QStringLiteral("zlib.output_compression=0") << QString();
    return lines.join(u'\n');
}

// The version is part of the name because an extension binary fits only the PHP API it was built
// for. For the directory /c and version 8.3 the result is /c/php/extensions/spx-8.3.so.
QString SpxManager::builtExtensionPath(const QString &configDirectory, const QString &version)
{
    return configDirectory + QStringLiteral("/php/extensions/spx-") + version
        + QStringLiteral(".so");
}

// SPX is an ordinary extension, so it is tried with the "extension" directive and not with
// "zend_extension".
bool SpxManager::canLoadExtension(const QString &extensionPath, const QString &phpPath)
{
    return phpLoadsExtensionFile(phpPath, QStringLiteral("extension"), extensionPath,
                                 QStringLiteral("spx"));
}

// Collects possible paths and accepts one only if the given PHP loads it; a file merely being
// there is not enough. It uses no member state, which lets refreshRuntime call it from a worker
// thread with copied arguments.
std::optional<QString> SpxManager::discoverExtension(const QString &version, const QString &phpPath,
                                                     const QString &configDirectory)
{
    // Without a PHP that can be run no candidate could be tested, so the search ends before
    // listing them.
    if (!ExtensionSearch::isExecutableFile(phpPath))
        return std::nullopt;
    // The extension built into the configuration directory heads the list, followed by the folder
    // PHP itself reports, the Homebrew packages and finally the files found by scanning.
    QStringList candidates {builtExtensionPath(configDirectory, version)};
    if (const auto folder = ExtensionSearch::phpConfigExtensionDirectory(phpPath, version))
        candidates << *folder + QStringLiteral("/spx.so");
    candidates << QStringLiteral("/opt/homebrew/opt/spx@") + version + QStringLiteral("/spx.so")
               << QStringLiteral("/usr/local/opt/spx@") + version + QStringLiteral("/spx.so")
               << QStringLiteral("/home/linuxbrew/.linuxbrew/opt/spx@") + version
            + QStringLiteral("/spx.so");
    // PHP names its extension folders after the API of the build, so the exact paths below these
    // roots cannot be spelled out and have to be searched for.
    const QStringList roots {
        QStringLiteral("/opt/homebrew/opt/php@") + version + QStringLiteral("/pecl"),
        QStringLiteral("/opt/homebrew/opt/php@") + version + QStringLiteral("/lib/php/extensions"),
        QStringLiteral("/usr/local/opt/php@") + version + QStringLiteral("/pecl"),
        QStringLiteral("/usr/local/opt/php@") + version + QStringLiteral("/lib/php/extensions"),
    };
    candidates << ExtensionSearch::scanRoots(roots, QStringLiteral("spx.so"));
    return ExtensionSearch::firstLoadable(
        candidates, [&phpPath](const QString &path) { return canLoadExtension(path, phpPath); });
}

// A configured path replaces the standard locations instead of preceding them. If it is set but
// not executable the answer is empty, even where brew exists in one of the usual places.
std::optional<QString> SpxManager::locateHomebrew() const
{
    if (m_homebrewPath)
        return ExtensionSearch::isExecutableFile(*m_homebrewPath) ? m_homebrewPath : std::nullopt;
    for (const QString &path :
         {QStringLiteral("/opt/homebrew/bin/brew"), QStringLiteral("/usr/local/bin/brew"),
          QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew")}) {
        if (ExtensionSearch::isExecutableFile(path))
            return path;
    }
    return std::nullopt;
}

QCoro::Task<bool> SpxManager::loadedWithoutManagedIni(PhpVersion version)
{
    return buildLoadsExtension(version, false, QStringLiteral("spx"));
}

// Reports failure by throwing. A normal return means success or that the manager was destroyed
// during the first wait, so callers must test their own pointer before they record a result.
QCoro::Task<void> SpxManager::verifyRuntime(PhpVersion version)
{
    const QPointer<SpxManager> self(this);
    co_await m_phpFpm.cacheSystemScanDirectory(version, false);
    if (!self)
        co_return;
    // The script exits with 0 only if SPX is loaded and its web interface is on. The comparison is
    // with the string '1' because ini_get() returns text. A value in the result is the failure
    // description; an empty one means that the check passed.
    const std::optional<QString> diagnostic = co_await ExtensionSearch::runtimeCheck(
        m_binary.phpBinaryPath(version), m_phpFpm.spxEnvironment(version),
        QStringLiteral(
            "exit(extension_loaded('spx') && ini_get('spx.http_enabled') === '1' ? 0 : 1);"),
        QStringLiteral("spx"), true);
    if (diagnostic) {
        throw makeError(QStringLiteral("PHP ") + version.toString()
                        + QStringLiteral(" could not load the configured SPX runtime. ")
                        + cleanDiagnosticOutput(*diagnostic));
    }
}

QCoro::Task<void> SpxManager::refreshRuntime(PhpVersion version)
{
    // A version already being checked is not checked twice. Nothing is awaited between this test
    // and setting the checking state below, so no other coroutine on the same thread can slip in
    // between.
    if (runtimeState(version).kind() == SpxRuntimeState::Kind::checking)
        co_return;
    const QString php = m_binary.phpBinaryPath(version);
    if (!QFileInfo::exists(php)) {
        setRuntimeState(version,
                        SpxRuntimeState::failed(QStringLiteral("PHP ") + version.toString()
                                                + QStringLiteral(" is not installed.")));
        co_return;
    }
    setRuntimeState(version, SpxRuntimeState::checking());
    const QString v = version.toString();
    const QString configDirectory = m_config.configDir();
    // The worker receives copies of the strings and no pointer to the manager, because the search
    // may still be running after the manager has gone.
    QFuture<std::optional<QString>> search = QtConcurrent::run(
        [v, php, configDirectory] { return discoverExtension(v, php, configDirectory); });
    const QPointer<SpxManager> self(this);
    const std::optional<QString> path = co_await std::move(search);
    if (!self)
        co_return;
    if (!path) {
        setRuntimeState(version, SpxRuntimeState::missing());
        co_return;
    }
    // Finding a loadable file says nothing about the managed configuration. That is verified only
    // if a site uses SPX on this version and the ini file exists; otherwise the version counts as
    // installed, not active.
    if (hasEnabledSite(version) && QFileInfo::exists(iniPath(version))) {
        // The failure text is carried out of the handler, so self is tested once for both outcomes
        // before the state is set.
        std::optional<QString> failure;
        try {
            co_await verifyRuntime(version);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        setRuntimeState(
            version, failure ? SpxRuntimeState::failed(*failure) : SpxRuntimeState::active(*path));
        co_return;
    }
    setRuntimeState(version, SpxRuntimeState::installed(*path));
}

// Returns a path on success. An empty path with an empty message means that nothing was found and
// no usable brew was given, while an empty path with a message means that Homebrew was tried and
// failed. It waits for each brew command in turn, so it blocks the calling thread for the whole
// installation.
SpxInstallResult SpxManager::installExtension(const InstallRequest &request)
{
    const QString &v = request.version;
    if (const auto found = discoverExtension(v, request.phpPath, request.configDirectory))
        return {found, {}};
    if (!request.brew || !ExtensionSearch::isExecutableFile(*request.brew))
        return {std::nullopt, {}};
    try {
        const ProcessResult tap = ProcessRunner::run(
            *request.brew, {QStringLiteral("tap"), homebrewTap}, homebrewEnvironment(), {}, 300.0,
            2 * 1024 * 1024, {}, ProcessRunner::KeptOutput::last);
        if (tap.exitCode != 0)
            return {std::nullopt, installFailed(v, failureDetails(tap))};
        try {
            // The exit code is ignored here, unlike those of tap and install, so a refused trust
            // command does not end the installation.
            ProcessRunner::run(*request.brew, {QStringLiteral("trust"), homebrewTap},
                               homebrewEnvironment(), {}, 60.0,
                               ProcessRunner::defaultMaxOutputBytes);
        } catch (const ProcessLaunchError &) {
            // Older Homebrew has no trust command; the install decides.
        }
        const ProcessResult install = ProcessRunner::run(
            *request.brew, {QStringLiteral("install"), homebrewTap + QStringLiteral("/spx@") + v},
            homebrewEnvironment(), {}, 1200.0, installOutputCap, {},
            ProcessRunner::KeptOutput::last);
        // A zero exit code alone is not taken as success: the search has to find a file that this
        // PHP loads. If it finds none, control falls through to the failure message with the
        // output of the install.
        if (install.exitCode == 0) {
            if (const auto found = discoverExtension(v, request.phpPath, request.configDirectory))
                return {found, {}};
        }
        return {std::nullopt, installFailed(v, failureDetails(install))};
    } catch (const ProcessLaunchError &e) {
        return {std::nullopt, installFailed(v, e.message())};
    }
}
