// SPDX-License-Identifier: GPL-3.0-or-later
// Installing SPX: Homebrew where it is, else a pinned source archive built with the version's
// own phpize.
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

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent>

namespace {

// Applies to each step on its own, so the three steps together may take up to 30 minutes.
constexpr double buildStepTimeoutSeconds = 600.0;
// 4,194,304 at most for a step; build() asks for the last part of the output to be kept, because a
// failing build tells its reason near the end.
constexpr qint64 buildOutputCap = 4 * 1024 * 1024;

// `details` has to be a sentence of its own: version "8.3" gives "SPX installation failed for PHP
// 8.3. " followed by it.
QString installFailed(const QString &version, const QString &details)
{
    return QStringLiteral("SPX installation failed for PHP ") + version + QStringLiteral(". ")
        + details;
}

// The folder of the unpacked source that holds config.m4 (the archive's top folder, usually).
QString sourceFolder(const QString &extracted)
{
    if (QFileInfo::exists(extracted + QStringLiteral("/config.m4")))
        return extracted;
    // Looks one level down only and takes the first match in name order. An empty result means no
    // config.m4 was found, which installFromSource() reports as a failed unpacking.
    const QStringList children = QDir(extracted).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &child : children) {
        const QString folder = extracted + u'/' + child;
        if (QFileInfo::exists(folder + QStringLiteral("/config.m4")))
            return folder;
    }
    return {};
}

// phpize, configure and make in the source folder, then the module copied into place.
SpxInstallResult build(const SpxManager::InstallRequest &request, const QString &source)
{
    const QString &v = request.version;
    // Both tools are looked up from the php program itself, because a module built with another
    // PHP's headers and settings would not load in this one. The version allows names such as
    // phpize8.3.
    const auto phpize
        = ExtensionSearch::toolBesidePhp(request.phpPath, QStringLiteral("phpize"), v);
    const auto phpConfig
        = ExtensionSearch::toolBesidePhp(request.phpPath, QStringLiteral("php-config"), v);
    if (!phpize || !phpConfig) {
        return {std::nullopt,
                installFailed(v,
                              QStringLiteral("phpize and php-config of PHP ") + v
                                  + QStringLiteral(" are needed to build SPX (install the PHP "
                                                   "development package)."))};
    }
    struct Step
    {
        QString program;
        QStringList arguments;
    };
    // The order is fixed: phpize generates the configure script from config.m4, configure writes
    // the Makefile, and make compiles modules/spx.so. The configure path is therefore only a name
    // here; the file appears once the first step has run in the source folder.
    const QList<Step> steps {
        {*phpize, {}},
        {source + QStringLiteral("/configure"),
         {QStringLiteral("--with-php-config=") + *phpConfig}},
        {QStringLiteral("/usr/bin/make"), {QStringLiteral("-j4")}},
    };
    try {
        for (const Step &step : steps) {
            const ProcessResult result = ProcessRunner::run(
                step.program, step.arguments, {}, source, buildStepTimeoutSeconds, buildOutputCap,
                {}, ProcessRunner::KeptOutput::last);
            // The first failing step ends the build, since the next one needs its files. Standard
            // error is preferred for the message; standard output stands in when it is empty.
            if (result.exitCode != 0) {
                return {std::nullopt,
                        installFailed(v,
                                      SpxManager::cleanDiagnosticOutput(result.stdErr.isEmpty()
                                                                            ? result.stdOut
                                                                            : result.stdErr))};
            }
        }
    } catch (const ProcessLaunchError &e) {
        // Reached when a step's program cannot be started at all, for example when make is not
        // installed; a program that ran and failed is handled above.
        return {std::nullopt, installFailed(v, e.message())};
    }
    const QString module = source + QStringLiteral("/modules/spx.so");
    const QString target = SpxManager::builtExtensionPath(request.configDirectory, v);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy() refuses to overwrite, so a module left by an earlier build has to go first or
    // every rebuild would fail at the copy.
    removeFileIgnoringErrors(target);
    if (!QFile::copy(module, target)) {
        return {std::nullopt,
                installFailed(v, QStringLiteral("The build left no modules/spx.so."))};
    }
    // Mode 755: the owner may write, and everyone may read and execute, so PHP can load the module
    // under another user too.
    QFile::setPermissions(target,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // A finished build does not prove that this php accepts the module, so the usual discovery
    // decides. The path returned is the one it found, not `target` taken on faith.
    if (const auto found
        = SpxManager::discoverExtension(v, request.phpPath, request.configDirectory))
        return {found, {}};
    return {std::nullopt,
            installFailed(v,
                          QStringLiteral("PHP ") + v
                              + QStringLiteral(" could not load the SPX extension that was "
                                               "built."))};
}

QCoro::Task<SpxInstallResult> installInBackground(SpxManager::InstallRequest request)
{
    // The request is captured by value, so the worker reads its own copy and neither the manager
    // nor this coroutine's frame.
    QFuture<SpxInstallResult> work
        = QtConcurrent::run([request] { return SpxManager::installExtension(request); });
    co_return co_await std::move(work);
}

// Downloads, verifies, lists, unpacks and builds the pinned source archive.
QCoro::Task<SpxInstallResult> installFromSource(SpxManager::InstallRequest request)
{
    // Refers to the by-value parameter, which lives in the coroutine's frame and so stays valid
    // across the waits.
    const QString &v = request.version;
    const QUrl url(request.sourceUrl);
    // Address and digest are needed together: setting just one leaves this route off. Returning
    // here is fine without cleanup, as no temporary file exists yet.
    if (request.sourceUrl.isEmpty() || request.sourceSha256.isEmpty() || !url.isValid()) {
        co_return SpxInstallResult {
            std::nullopt,
            QStringLiteral("Homebrew or an SPX source archive is required to install SPX for PHP ")
                + v
                + QStringLiteral(". Install Homebrew, or set the source archive's address and "
                                 "SHA-256 in the settings, then retry.")};
    }
    // A fresh UUID in both names keeps simultaneous installs, say for PHP 8.2 and 8.3, out of each
    // other's files.
    const QString archive = QDir::tempPath() + QStringLiteral("/spx-source-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
    const QString extraction = QDir::tempPath() + QStringLiteral("/spx-extract-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The branches below fill this in instead of returning, so that success, failure and exception
    // all reach the cleanup at the end.
    SpxInstallResult result;
    try {
        Downloader session;
        const ProgressHandler noProgress;
        co_await session.download(url, archive, NoTotalPolicy::silent, noProgress);
        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(archive);
        // The digest comes first, so an archive that differs from the pinned one is neither listed
        // nor unpacked. A file that could not be hashed counts as a mismatch; letter case does not
        // matter, so a digest pasted in capitals still matches.
        if (!digest || digest->compare(request.sourceSha256, Qt::CaseInsensitive) != 0) {
            result.message = installFailed(
                v, QStringLiteral("The SPX source archive does not match its pinned SHA-256."));
        } else if (!(co_await BinaryDownloadManager::isArchiveSafe(archive))) {
            result.message = installFailed(
                v, QStringLiteral("The SPX source archive holds paths outside its folder."));
        } else if (!QDir().mkpath(extraction)) {
            result.message = installFailed(v, QStringLiteral("Could not create a build folder."));
        } else {
            const ProcessResult extracted
                = co_await BinaryDownloadManager::extractArchive(archive, extraction);
            // A failed extraction and an archive without config.m4 both end as an empty folder
            // name and share one message.
            const QString source = extracted.exitCode == 0 ? sourceFolder(extraction) : QString();
            if (source.isEmpty()) {
                result.message = installFailed(
                    v, QStringLiteral("The SPX source archive could not be unpacked."));
            } else {
                // The build blocks for minutes, so it runs on a worker with its own copies of the
                // request and the folder name.
                QFuture<SpxInstallResult> work
                    = QtConcurrent::run([request, source] { return build(request, source); });
                result = co_await std::move(work);
            }
        }
    } catch (const std::exception &e) {
        result = {std::nullopt, installFailed(v, QString::fromUtf8(e.what()))};
    }
    // By now build() has copied the module into the configuration folder, so nothing that is still
    // needed goes with these.
    QDir(extraction).removeRecursively();
    removeFileIgnoringErrors(archive);
    co_return result;
}

} // namespace

QCoro::Task<bool> SpxManager::install(Site site)
{
    const PhpVersion version = site.phpVersion;
    if (!mayInstall(site))
        co_return false;
    const QString php = m_binary.phpBinaryPath(version);
    if (!QFileInfo::exists(php)) {
        recordFailure(QStringLiteral("PHP ") + version.toString()
                          + QStringLiteral(" is not installed."),
                      site);
        co_return false;
    }
    beginInstalling(site);
    // Everything the installation needs is read here, on the main thread, so the later work
    // touches neither the manager nor the settings.
    const InstallRequest request {version.toString(),
                                  php,
                                  m_config.configDir(),
                                  locateHomebrew(),
                                  m_defaults.string(sourceArchiveUrlStorageKey),
                                  m_defaults.string(sourceArchiveSha256StorageKey)};
    logDebug(QStringLiteral("Installing SPX for PHP ") + version.toString()
             + (request.brew ? QStringLiteral(" using Homebrew.")
                             : QStringLiteral(" from the pinned SPX source archive.")));
    // An install takes minutes: the application may quit meanwhile.
    const QPointer<SpxManager> self(this);
    SpxInstallResult result = co_await installInBackground(request);
    // A result with neither path nor message means "try the next route". A message alone is a
    // final failure and keeps the source route from starting. Both calls work on the request only,
    // so they may run on after the manager is gone.
    if (!result.extensionPath && result.message.isEmpty())
        result = co_await installFromSource(request);
    if (!self)
        co_return false;

    if (!endInstalling(site, result.extensionPath, result.message))
        co_return false;
    // setEnabled() returns nothing, so the outcome is read from isActive() afterwards: an
    // extension that was installed but could not be switched on gives false.
    co_await setEnabled(true, site);
    co_return self && isActive(site);
}
