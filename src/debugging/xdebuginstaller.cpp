// SPDX-License-Identifier: GPL-3.0-or-later
// Gives a PHP version a loadable Xdebug: one it already has, the distribution's package, a
// pinned prebuilt bottle, or a PECL build.
#include "debugging/extensionsearch.h"
#include "debugging/xdebugerror.h"
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/processrunner.h"
#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/bottleinstaller.h"
#include "provisioning/downloader.h"
#include "provisioning/filedigest.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>
#include <QtConcurrent>

namespace {

// 15 minutes, since PECL compiles the extension from source on this machine.
constexpr double peclTimeoutSeconds = 900.0;
// 2 * 1024 * 1024 = 2,097,152. It is used with KeptOutput::last, so a longer build log loses its
// beginning and keeps the end, where a failing build reports its error.
constexpr qint64 peclOutputCap = 2 * 1024 * 1024;
constexpr double packageTimeoutSeconds = 600.0;
constexpr QFileDevice::Permissions mode0755 = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Copies the extension into place (replacing an old copy) with mode 0755.
void place(const QString &source, const QString &destination)
{
    // The result is not looked at: a folder that could not be made shows up as a failed copy
    // below.
    QDir().mkpath(QFileInfo(destination).absolutePath());
    // QFile::copy() refuses to overwrite, so the old file has to go first. If the copy then fails,
    // the old one is already gone.
    removeFileIgnoringErrors(destination);
    if (!QFile::copy(source, destination)) {
        throw std::runtime_error(
            QStringLiteral("Could not copy xdebug.so to %1.").arg(destination).toStdString());
    }
    // QFile::copy() carries over the source's permissions, so the mode is set whatever the archive
    // held. Both exceptions of this function end up in installBottle()'s outer catch.
    if (!QFile::setPermissions(destination, mode0755)) {
        throw std::runtime_error(
            QStringLiteral("Could not make %1 executable.").arg(destination).toStdString());
    }
}

// Takes its strings by value because a coroutine's reference parameters could dangle once it is
// suspended. The load test runs on a pool thread, so the caller's event loop keeps running
// meanwhile.
QCoro::Task<bool> canLoadInBackground(QString extension, QString php)
{
    QFuture<bool> test = QtConcurrent::run(
        [extension, php] { return XdebugManager::canLoadExtension(extension, php); });
    co_return co_await std::move(test);
}

} // namespace

// Returns true only if the site is in the enabled set at the end, not merely when an extension was
// installed. Once beginInstalling() has run, endInstalling() closes the install on success and
// failure alike, unless the manager is gone by then.
QCoro::Task<bool> XdebugManager::installXdebug(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    if (!mayInstall(site))
        co_return false;
    // Recorded before beginInstalling(), so this way out has no started install to close.
    if (!QFileInfo::exists(m_binary.phpBinaryPath(version))) {
        recordFailure(XdebugError::makePhpUnavailable(version).message(), site);
        co_return false;
    }
    beginInstalling(site);
    logDebug(QStringLiteral("Installing standalone Xdebug for PHP ") + version.toString()
             + QStringLiteral("..."));

    // An install takes minutes: the application may quit meanwhile.
    const QPointer<XdebugManager> self(this);
    // The pair holds the extension's path, or nullopt, and the message for the user, which gives
    // the reason when there is no path.
    const auto [path, message] = co_await installExtension(makeDiscoveryContext(version));
    if (!self)
        co_return false;

    // The code below dereferences `path`, so it relies on this returning false whenever the path
    // is missing.
    if (!endInstalling(site, path, message))
        co_return false;
    logDebug(QStringLiteral("Xdebug installed for PHP ") + version.toString()
             + QStringLiteral(" at ") + *path + u'.');
    // The manager may also go away during this wait, so the return tests `self` before it reads
    // the member set.
    co_await setEnabled(true, site);
    co_return self && m_enabledSiteNames.contains(name);
}

// Tries the cheapest source first and stops at the first that yields a loadable extension: one
// already there, the distribution's package, the pinned bottle, then a PECL build. A nullopt from
// the package or bottle step just means "try the next"; only a missing PHP, missing build tools, a
// failed build or a vanished manager gives the user a failure text. Each step that uses a member
// after a wait needs the `self` test before it.
QCoro::Task<std::pair<std::optional<QString>, QString>>
XdebugManager::installExtension(XdebugDiscoveryContext context)
{
    // The default version only stands in for text that cannot be parsed, and only in the messages;
    // the steps themselves work with context.version.
    const std::optional<PhpVersion> parsed = PhpVersion::fromText(context.version);
    const PhpVersion version = parsed.value_or(PhpVersion());
    const QPointer<XdebugManager> self(this);
    // Captures the version alone and not `this`, so it can still be called when the manager no
    // longer exists.
    const auto abandoned = [version] {
        return std::pair {std::optional<QString>(),
                          XdebugError::makeInstallationFailed(
                              version, QStringLiteral("The application is quitting."))
                              .message()};
    };
    if (const std::optional<QString> found = co_await discoverInBackground(context))
        co_return std::pair {found, QStringLiteral("Xdebug is already installed.")};
    if (!self)
        co_return abandoned();
    if (!ExtensionSearch::isExecutableFile(context.phpPath))
        co_return std::pair {std::nullopt, XdebugError::makePhpUnavailable(version).message()};

    if (const std::optional<QString> packaged = co_await installPackage(context))
        co_return std::pair {packaged, QStringLiteral("Xdebug installed successfully.")};
    if (!self)
        co_return abandoned();
    if (const std::optional<QString> bottled = co_await installBottle(context))
        co_return std::pair {bottled, QStringLiteral("Xdebug installed successfully.")};
    if (!self)
        co_return abandoned();

    // pecl calls phpize and php-config for the build, so all three must be found, and for this
    // PHP: tools of another version would build an extension this PHP cannot load.
    const std::optional<QString> pecl
        = ExtensionSearch::toolBesidePhp(context.phpPath, QStringLiteral("pecl"), context.version);
    const std::optional<QString> phpize = ExtensionSearch::toolBesidePhp(
        context.phpPath, QStringLiteral("phpize"), context.version);
    const std::optional<QString> phpConfig = ExtensionSearch::toolBesidePhp(
        context.phpPath, QStringLiteral("php-config"), context.version);
    if (!pecl || !phpize || !phpConfig)
        co_return std::pair {std::nullopt, XdebugError::makePeclUnavailable(version).message()};

    // The PHP's own folder comes first so that the build finds this version's tools before others.
    // With PHP and phpize in /a/bin and pecl in /b/bin, the path starts /a/bin:/b/bin and goes on
    // with the general folders.
    const QString phpFolder = QFileInfo(context.phpPath).absolutePath();
    QStringList path {phpFolder};
    for (const QString &folder :
         QStringList {QFileInfo(*phpize).absolutePath(), QFileInfo(*pecl).absolutePath()}) {
        if (!path.contains(folder))
            path << folder;
    }
    // Added without the duplicate test: for a PHP in /usr/bin that folder appears twice, which
    // changes nothing, as the first match in PATH wins.
    path << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin")
         << QStringLiteral("/usr/bin") << QStringLiteral("/bin") << QStringLiteral("/usr/sbin")
         << QStringLiteral("/sbin");
    // PHP_PEAR_PHP_BIN makes the pecl script run under this PHP instead of the one it would pick
    // by itself.
    const QMap<QString, QString> environment {
        {QStringLiteral("PATH"), path.join(u':')},
        {QStringLiteral("PHP_PEAR_PHP_BIN"), context.phpPath},
    };
    // Declared outside the try because its output is needed for the failure message further down.
    ProcessResult result;
    try {
        const QStringList arguments {QStringLiteral("install"), QStringLiteral("xdebug")};
        result = co_await ProcessRunner::runAsync(*pecl, arguments, environment, QString(),
                                                  peclTimeoutSeconds, peclOutputCap, {},
                                                  ProcessRunner::KeptOutput::last);
    } catch (const ProcessLaunchError &e) {
        co_return std::pair {std::nullopt,
                             XdebugError::makeInstallationFailed(version, e.message()).message()};
    }
    if (!self)
        co_return abandoned();
    // pecl's exit status says little (an extension already there fails the install): only a
    // loadable extension afterwards counts.
    if (const std::optional<QString> found = co_await discoverInBackground(context))
        co_return std::pair {found, QStringLiteral("Xdebug installed successfully.")};
    // stdout is used only when stderr is empty; a single warning on stderr is enough to make
    // stderr the text that is shown.
    const QString output = result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
    co_return std::pair {
        std::nullopt,
        XdebugError::makeInstallationFailed(version, cleanDiagnosticOutput(output)).message()};
}

// Returns the path of a loadable extension or nullopt, which sends installExtension() on to the
// bottle. It reports no reason to the user; a command that cannot start is only logged.
QCoro::Task<std::optional<QString>> XdebugManager::installPackage(XdebugDiscoveryContext context)
{
    // Only the distribution's own PHP takes the distribution's package.
    const QString php = QFileInfo(context.phpPath).canonicalFilePath();
    // Both paths are canonical, so symbolic links do not spoil the comparison. A folder that does
    // not exist gives an empty string, which must be refused: "" + "/" would match every absolute
    // path. The added slash keeps /usr from matching /usr2/bin/php.
    const QString prefix = QFileInfo(m_distributionPrefix).canonicalFilePath();
    if (m_packageInstallCommand.isEmpty() || m_packagePattern.isEmpty() || prefix.isEmpty()
        || !php.startsWith(prefix + u'/'))
        co_return std::nullopt;
    // A pattern such as "php%1-xdebug" becomes "php8.3-xdebug" for 8.3. One without a placeholder
    // is used as it is, since arg() would find nothing to replace.
    const QString package = m_packagePattern.contains(u"%1") ? m_packagePattern.arg(context.version)
                                                             : m_packagePattern;
    logDebug(QStringLiteral("Installing ") + package + QStringLiteral(" with ")
             + m_packageInstallCommand.join(u' '));
    const QPointer<XdebugManager> self(this);
    try {
        // Keeps debconf from asking questions that nobody could answer here.
        const QMap<QString, QString> environment {
            {QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive")}};
        // The command's first element is the program and the rest are its arguments, with the
        // package last. mid() returns a new list, so the stored command does not grow. The
        // emptiness test above is what allows constFirst().
        const QStringList arguments = m_packageInstallCommand.mid(1) << package;
        co_await ProcessRunner::runAsync(m_packageInstallCommand.constFirst(), arguments,
                                         environment, QString(), packageTimeoutSeconds);
    } catch (const ProcessLaunchError &e) {
        logDebug(QStringLiteral("Xdebug package install could not start: ") + e.message());
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    // A dismissed prompt or a package already there: only what is on disk counts.
    co_return co_await discoverInBackground(context);
}

// Fetches the bottle pinned for this PHP version and system, checks its digest, unpacks it and
// keeps it only if PHP loads it. A nullopt, whether for a missing pin or a failed step, lets
// installExtension() go on to PECL. The pins and settings are read before the first wait; the work
// after it uses local copies.
QCoro::Task<std::optional<QString>> XdebugManager::installBottle(XdebugDiscoveryContext context)
{
    const QString v = context.version;
    const auto rows = m_pinnedBottles.constFind(v);
    if (rows == m_pinnedBottles.cend())
        co_return std::nullopt;
    const QString tag = Bottle::systemTag();
    const auto row = rows->constFind(tag);
    if (row == rows->cend())
        co_return std::nullopt;
    // A copy, because a reference into the manager's table would not outlive the manager, which
    // may go away during the waits below.
    const PinnedXdebugBottle bottle = *row;

    const QUrl registry(
        m_defaults.value(bottleRegistryStorageKey, QStringLiteral("https://ghcr.io")).toString());
    // The owner has to be a single path segment, as it becomes the start of the repository path;
    // an empty one, or one with a slash or "..", ends the attempt before any request.
    const QString owner = m_defaults.string(bottleOwnerStorageKey);
    if (!registry.isValid() || registry.host().isEmpty() || owner.isEmpty() || owner.contains(u'/')
        || owner.contains(u".."))
        co_return std::nullopt;
    const QString repository = owner + QStringLiteral("/extensions/xdebug/") + v;

    Downloader session;
    session.setRequestTimeout(30'000);
    session.setResourceTimeout(300'000);
    // A fresh UUID in each name keeps installs running at the same time, for two PHP versions say,
    // out of each other's files.
    const QString archive = QDir::tempPath() + QStringLiteral("/xdebug-bottle-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
    const QString extraction = QDir::tempPath() + QStringLiteral("/xdebug-extract-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Set only after the folder was made, so that the clean-up at the end knows whether there is
    // one to remove.
    bool extractionCreated = false;
    std::optional<QString> result;
    try {
        QUrl tokenUrl = registry.resolved(QUrl(QStringLiteral("/token")));
        QUrlQuery query;
        // The token is asked for without credentials and for reading one repository only; for 8.3
        // the scope ends in "/extensions/xdebug/8.3:pull".
        query.addQueryItem(QStringLiteral("service"), registry.host());
        query.addQueryItem(QStringLiteral("scope"),
                           QStringLiteral("repository:") + repository + QStringLiteral(":pull"));
        tokenUrl.setQuery(query);
        const HttpResponse tokenAnswer = co_await session.get(tokenUrl);
        const QJsonDocument document = QJsonDocument::fromJson(tokenAnswer.body);
        const QString token = document.object().value(QStringLiteral("token")).toString();
        // Looking up the token before these tests does no harm: a reply that is not a JSON object
        // yields an empty string. Nothing has been written yet, so this return has no file to
        // remove.
        if (tokenAnswer.status < 200 || tokenAnswer.status > 299 || !document.isObject()
            || !document.object().value(QStringLiteral("token")).isString()) {
            logDebug(QStringLiteral("❌ Failed to obtain GHCR token for Xdebug @ ") + v);
            co_return std::nullopt;
        }
        // The registry addresses a blob by its digest, so the pinned SHA-256 both names the
        // download and is what the file is checked against afterwards.
        const QUrl blobUrl
            = registry.resolved(QUrl(QStringLiteral("/v2/") + repository
                                     + QStringLiteral("/blobs/sha256:") + bottle.sha256));
        // An inner try, so that a failed download gets its own log line. This return and the two
        // digest ones skip the clean-up at the end, so each removes the archive itself; the
        // extraction folder does not exist yet.
        try {
            const ProgressHandler noProgress;
            HttpHeaders headers;
            headers.append(std::pair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
            co_await session.download(blobUrl, archive, NoTotalPolicy::silent, noProgress, headers,
                                      60'000);
        } catch (const DownloadError &) {
            logDebug(QStringLiteral("❌ Failed downloading Xdebug blob for PHP ") + v);
            removeFileIgnoringErrors(archive);
            co_return std::nullopt;
        }
        // Nothing unverified is unpacked: a file whose digest cannot be read ends the attempt.
        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(archive);
        if (!digest) {
            logDebug(QStringLiteral("❌ Could not compute the SHA-256 of the Xdebug bottle for PHP ")
                     + v);
            removeFileIgnoringErrors(archive);
            co_return std::nullopt;
        }
        // Hex digits mean the same in either case, so "AB" has to match "ab".
        if (digest->compare(bottle.sha256, Qt::CaseInsensitive) != 0) {
            logDebug(QStringLiteral("❌ Xdebug bottle SHA-256 mismatch for PHP ") + v);
            removeFileIgnoringErrors(archive);
            co_return std::nullopt;
        }
        if (!QDir().mkpath(extraction))
            throw std::runtime_error("Could not create the extraction folder.");
        extractionCreated = true;
        // Starts out as a failure: an archive that isArchiveSafe() turns down is not unpacked,
        // keeps exit code 1 and takes the same branch as a failed extraction.
        ProcessResult extracted {{}, {}, 1};
        if (co_await BinaryDownloadManager::isArchiveSafe(archive))
            extracted = co_await BinaryDownloadManager::extractArchive(archive, extraction);
        if (extracted.exitCode != 0) {
            logDebug(QStringLiteral("❌ Failed extracting Xdebug archive for PHP ") + v);
        } else {
            QString found;
            // Searches the whole tree, hidden files included, so the archive's folder layout does
            // not matter. The first path ending in "xdebug.so" is taken, and the iterator promises
            // no order.
            QDirIterator it(extraction, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString entry = it.next();
                if (entry.endsWith(QStringLiteral("xdebug.so"))) {
                    found = entry;
                    break;
                }
            }
            if (found.isEmpty() || !QFileInfo(found).isFile()) {
                logDebug(QStringLiteral("❌ 'xdebug.so' not found in extracted archive for PHP ")
                         + v);
            } else {
                // For 8.3 this is php8.3/lib/xdebug.so under the binary directory.
                const QString first = context.binaryDirectory + QStringLiteral("/php") + v
                    + QStringLiteral("/lib/xdebug.so");
                // A failed copy throws and leaves the whole block, so the second place is tried
                // only after a failed load test, not after a failed copy.
                place(found, first);
                if (co_await canLoadInBackground(first, context.phpPath)) {
                    logDebug(QStringLiteral("✅ Verified standalone Xdebug for PHP ") + v
                             + QStringLiteral(" at ") + first);
                    // Set only once this PHP has loaded the file from its final place, so a path
                    // that is returned has passed that test.
                    result = first;
                } else {
                    // The same file under the configuration directory, for 8.3
                    // php/extensions/xdebug-8.3.so. It carries the version in its name because
                    // that folder is shared between versions.
                    const QString second = context.configDirectory
                        + QStringLiteral("/php/extensions/xdebug-") + v + QStringLiteral(".so");
                    place(found, second);
                    if (co_await canLoadInBackground(second, context.phpPath)) {
                        logDebug(QStringLiteral("✅ Verified standalone Xdebug for PHP ") + v
                                 + QStringLiteral(" at ") + second);
                        result = second;
                    } else {
                        logDebug(QStringLiteral("⚠️ Xdebug binary installed at ") + first
                                 + QStringLiteral(" but failed php runtime load verification."));
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        // Exceptions are only logged, so the clean-up below still runs and the empty result sends
        // the caller on to PECL. fromUtf8() matches the toStdString() used in place(), which
        // writes UTF-8.
        logDebug(QStringLiteral("❌ Error downloading Xdebug bottle for PHP ") + v
                 + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    // Runs after success as well: `result` names the copy made by place(), not a file in this
    // folder.
    if (extractionCreated)
        QDir(extraction).removeRecursively();
    removeFileIgnoringErrors(archive);
    co_return result;
}
