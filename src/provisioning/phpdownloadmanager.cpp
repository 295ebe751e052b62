// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/phpdownloadmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/downloader.h"
#include "provisioning/filedigest.h"
#include "provisioning/phpruntimefiles.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSysInfo>
#include <QUuid>

#include <unistd.h>

namespace {

// QFileInfo::exists follows links and says false for a dangling one. The second test makes such a
// link count as present, so that swapIntoPlace moves it aside instead of taking the place for
// free.
bool pathExists(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Deletes whatever stands at the path, a whole folder tree included. A missing path is no error,
// and a failed removal is not reported, so callers that need the place free find out from their
// next step.
void removePath(const QString &path)
{
    const QFileInfo info(path);
    // A link to a folder reports isDir() as well. It must take the other branch, where the link
    // alone goes; removeRecursively() would empty the folder it points to.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void makeFolder(const QString &path)
{
    // mkpath() creates missing parents and also succeeds when the folder is already there, so
    // calling this again for an existing folder is harmless.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        throw PhpDownloadError(PhpDownloadError::fileSystemDomain(), 1,
                               QStringLiteral("Could not create the folder %1.").arg(path));
    }
}

// The processor as the archive names spell it: Qt's "arm64" becomes "aarch64", while "x86_64" and
// other names pass unchanged.
QString machineProcessor()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    return arch == u"arm64" ? QStringLiteral("aarch64") : arch;
}

// The outside tap that publishes the PHP 8 formulae "php@<major.minor>".
QString defaultHomebrewTap()
{
    return QStringLiteral("shivammathur/php");
}

} // namespace

// Homebrew where it is installed, as the user works with it; otherwise the
// distribution's packages through the administrator prompt: Debian and Ubuntu name
// them by version, Fedora ships one unversioned PHP.
PhpDownloadManager::PackageRoute PhpDownloadManager::defaultPackageRoute(const QString &root)
{
    const QString systemRoot = QDir::cleanPath(root);
    // Places an absolute path under the given root. With "/" the path stays as it is; with
    // "/tmp/r/", cleaned to "/tmp/r", "/usr/bin/dnf" becomes "/tmp/r/usr/bin/dnf".
    const auto at = [&systemRoot](const QString &path) {
        return systemRoot == u"/" ? path : systemRoot + path;
    };
    const QString brew = at(QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew"));
    // Homebrew refuses to run as root, so a root process goes on to the distribution's package
    // managers even where brew is installed.
    if (::geteuid() != 0 && QFileInfo(brew).isExecutable())
        return {QStringLiteral("Homebrew"),
                {brew, QStringLiteral("install")},
                {QStringLiteral("php@%1")},
                defaultHomebrewTap()};
    // Puts pkexec in front unless the process is already root. The command's first item is then
    // pkexec itself, and that is the program packageManagerAvailable() looks at. Its path is fixed
    // and does not move with the root above.
    const auto elevated = [](QStringList command) {
        if (::geteuid() != 0)
            command.prepend(QStringLiteral("/usr/bin/pkexec"));
        return command;
    };
    const QString dnf = at(QStringLiteral("/usr/bin/dnf"));
    // dnf is chosen only where apt-get is absent, so apt wins on a machine that has both. With
    // neither present the apt route below is still returned, which leaves the members filled in
    // any case.
    if (!QFileInfo(at(QStringLiteral("/usr/bin/apt-get"))).isExecutable()
        && QFileInfo(dnf).isExecutable())
        return {QStringLiteral("dnf"),
                elevated({dnf, QStringLiteral("install"), QStringLiteral("-y")}),
                {QStringLiteral("php-cli"), QStringLiteral("php-fpm")},
                {}};
    return {QStringLiteral("apt"),
            elevated({at(QStringLiteral("/usr/bin/apt-get")), QStringLiteral("install"),
                      QStringLiteral("-y")}),
            {QStringLiteral("php%1-cli"), QStringLiteral("php%1-fpm")},
            {}};
}

namespace {

// Picks the text for logs and failure states. The project's own error types carry a QString
// message, so they are tried first; other exceptions fall back to what(), read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    if (const auto *launch = dynamic_cast<const ProcessLaunchError *>(&error))
        return launch->message();
    return QString::fromUtf8(error.what());
}

// The first regular file whose relative path names the program. A folder or a link of that
// name is no program: moving a link would leave it dangling or pointing elsewhere.
std::optional<QString> findProgram(const QString &folder, bool fpm)
{
    // Hidden entries and dangling links are listed too, but linked folders are not entered, since
    // FollowSymlinks is not set. The iterator does not sort, so with several matches the one
    // returned depends on the file system.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // Names are compared on the path relative to the folder, so the folder's own name cannot
        // match. For the command-line program "php" and "bin/php" match and "etc/php.ini" does
        // not; "php-fpm/php" is refused because its path contains "fpm".
        const bool named = fpm
            ? (relative == u"php-fpm" || relative.endsWith(u"/php-fpm"))
            : ((relative == u"php" || relative.endsWith(u"/php")) && !relative.contains(u"fpm"));
        if (!named)
            continue;
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink())
            return path;
    }
    return std::nullopt;
}

} // namespace

// The places one static install works in, all beside each other in the binary folder.
// runStaticSteps() takes them by value, so its coroutine owns a copy while installStatic() keeps
// another for cleaning up after a failure.
struct PhpDownloadManager::WorkingPaths
{
    QString installFolder;
    QString stagingFolder;
    QString cliArchive;
    QString fpmArchive;
};

// Reads the binary folder from the configuration once, so a later change there does not reach this
// object. The downloader is a child of the manager and dies with it, which is why the coroutines
// check a QPointer after their waits.
PhpDownloadManager::PhpDownloadManager(ConfigStore &config, BinaryManager &binary,
                                       PhpFpmManager &fpm, ErrorPresenter &errors, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_binary(binary)
    , m_fpm(fpm)
    , m_errors(errors)
    , m_binDir(config.binaryDir())
    , m_session(new Downloader(this))
    , m_staticServer(QStringLiteral("https://dl.static-php.dev"))
    , m_processor(machineProcessor())
    , m_checksumManifestPath(PhpRuntimeFiles::defaultChecksumManifestPath())
{
    usePackageRoute(defaultPackageRoute());
}

// Built on the first call and kept until the program ends. It has no QObject parent, as a static
// object must not be deleted by one.
PhpDownloadManager &PhpDownloadManager::shared()
{
    static PhpDownloadManager instance(ConfigStore::shared(), BinaryManager::shared(),
                                       PhpFpmManager::shared(), ErrorPresenter::shared());
    return instance;
}

// Decides the route in download(): a version listed here tries the static builds first, any other
// goes straight to the package manager. The full version is part of both the archive name and the
// checksum key, so changing an entry also needs digests for the new version; without them
// installStatic() falls back to packages.
const QMap<PhpVersion, QString> &PhpDownloadManager::pinnedFullVersions()
{
    static const QMap<PhpVersion, QString> table = {
        {PhpVersion(8, 0), QStringLiteral("8.0.30")}, {PhpVersion(8, 1), QStringLiteral("8.1.34")},
        {PhpVersion(8, 2), QStringLiteral("8.2.32")}, {PhpVersion(8, 3), QStringLiteral("8.3.32")},
        {PhpVersion(8, 4), QStringLiteral("8.4.23")}, {PhpVersion(8, 5), QStringLiteral("8.5.8")},
    };
    return table;
}

// Returns nothing when no digest is known for this combination of version, kind and processor.
// installStatic() takes that as a reason not to download at all.
std::optional<QString> PhpDownloadManager::expectedChecksum(const QString &fullVersion,
                                                            const QString &kind,
                                                            const QString &processor) const
{
    return PhpRuntimeFiles::expectedChecksum(
        PhpRuntimeFiles::archiveKey(fullVersion, kind, processor), m_checksumManifestPath);
}

void PhpDownloadManager::writeDefaultPhpIni(const QString &installFolder)
{
    PhpRuntimeFiles::writeDefaultPhpIni(installFolder);
}

// Empty until a first attempt at this version has set a state. The result is a copy, so it stays
// valid when the map changes.
std::optional<DownloadState> PhpDownloadManager::state(PhpVersion version) const
{
    if (const auto it = m_downloadState.constFind(version); it != m_downloadState.constEnd())
        return *it;
    return std::nullopt;
}

// Every change of state goes through here. A state equal to the current one is dropped, so
// repeated progress reports do not signal again.
void PhpDownloadManager::setState(PhpVersion version, const DownloadState &state)
{
    if (const auto it = m_downloadState.constFind(version);
        it != m_downloadState.constEnd() && *it == state)
        return;
    // Stored before the signal, so a slot that calls state() already sees the new value.
    m_downloadState.insert(version, state);
    Q_EMIT downloadStateChanged(version);
}

// Replaces name, command, patterns and tap together, because they only make sense as a set: a tap
// left over from Homebrew would add a tap step and a prefix to another manager's packages.
void PhpDownloadManager::usePackageRoute(const PackageRoute &route)
{
    m_packageManagerName = route.name;
    m_packageInstallCommand = route.command;
    m_packagePatterns = route.packagePatterns;
    m_homebrewTap = route.tap;
}

QStringList PhpDownloadManager::packageLabels(PhpVersion version) const
{
    QStringList names;
    // Only patterns with the marker go through arg(), which warns when there is nothing to
    // replace. For 8.3, "php%1-cli" becomes "php8.3-cli", while "php-cli" stays as it is.
    for (const QString &pattern : m_packagePatterns)
        names << (pattern.contains(u"%1") ? pattern.arg(version.toString()) : pattern);
    return names;
}

QStringList PhpDownloadManager::packageNames(PhpVersion version) const
{
    QStringList names = packageLabels(version);
    // The tap publishes the PHP 8 line; older versions resolve in Homebrew's own core.
    if (!m_homebrewTap.isEmpty() && version.majorVersion() == 8) {
        for (QString &name : names)
            name = m_homebrewTap + u'/' + name;
    }
    return names;
}

// Called after a success as well as after a failure. Paths already gone are passed over, so it
// does not matter how far the install came; after a swap, for instance, the staging folder no
// longer exists.
void PhpDownloadManager::removeTemporaryFiles(const QString &stagingFolder,
                                              const QString &cliArchive, const QString &fpmArchive)
{
    removePath(stagingFolder);
    removePath(cliArchive);
    removePath(fpmArchive);
}

// Entry point for one version. Only the three running states turn a request away; a version that
// failed or completed earlier can be requested again.
QCoro::Task<void> PhpDownloadManager::download(PhpVersion version)
{
    // Check and claim without a suspension in between, so a second request cannot pass too.
    if (const std::optional<DownloadState> current = state(version); current
        && (current->is(DownloadState::Kind::downloading)
            || current->is(DownloadState::Kind::preparing)
            || current->is(DownloadState::Kind::extracting)))
        co_return;
    logDebug(QStringLiteral("🚀 Starting downloadPHP for version ") + version.toString()
             + QStringLiteral("..."));
    // Claims the version before the first co_await. The signal is emitted from inside this call,
    // so a slot that requests the same version again is turned away by the check above.
    setState(version, DownloadState::preparing());
    if (const auto it = pinnedFullVersions().constFind(version);
        it != pinnedFullVersions().constEnd())
        co_await installStatic(version, *it);
    else
        co_await installViaPackageManager(version, std::nullopt);
}

QCoro::Task<void> PhpDownloadManager::installMissingVersions()
{
    // A copy of the list, since the configuration may change while a download is awaited and the
    // loop must not walk a list that is being altered.
    const QList<PhpVersion> versions = m_config.config().phpVersions;
    const QPointer<PhpDownloadManager> self(this);
    for (const PhpVersion version : versions) {
        // Runs again after each awaited download, before the binary manager member is touched,
        // because the manager may have been destroyed during the wait.
        if (!self)
            co_return;
        if (pathExists(m_binary.phpBinaryPath(version)))
            continue;
        co_await download(version);
    }
}

bool PhpDownloadManager::packageManagerAvailable() const
{
    // constFirst() must not be called on an empty list, so an empty command is answered first.
    if (m_packageInstallCommand.isEmpty())
        return false;
    const QFileInfo program(m_packageInstallCommand.constFirst());
    // A bare program name such as "brew" is refused: it would be looked up in the current folder
    // here, not in the search path.
    return program.isAbsolute() && program.isFile() && program.isExecutable();
}

// Both the route for versions without a static build and the fallback after a static failure.
// `staticFailure` carries the reason of the earlier attempt, so that the final message can name it
// when the package manager itself gives none.
QCoro::Task<void> PhpDownloadManager::installViaPackageManager(PhpVersion version,
                                                               std::optional<QString> staticFailure)
{
    // Checked before any running state is published, so the version goes directly to failed, with
    // the static reason if there is one.
    if (!packageManagerAvailable()) {
        QString message;
        if (staticFailure) {
            message = QStringLiteral("Download failed: ") + *staticFailure
                + QStringLiteral(". Tap Download to retry.");
        } else {
            message = QStringLiteral("PHP ") + version.toString()
                + QStringLiteral(" download failed. Tap Download to retry.");
        }
        logDebug(QStringLiteral("❌ ") + message);
        setState(version, DownloadState::failed(message));
        co_return;
    }
    const QStringList packages = packageNames(version);
    // Checked after every wait: the manager may be destroyed meanwhile.
    const QPointer<PhpDownloadManager> self(this);
    logDebug(QStringLiteral("🍺 Attempting %1 installation for PHP %2...")
                 .arg(m_packageManagerName, version.toString()));
    // Only the Homebrew route has a tap. The tap step uses the command's first item alone, brew,
    // with its own arguments in place of "install".
    if (!m_homebrewTap.isEmpty()) {
        setState(version,
                 DownloadState::downloading(0.1, QStringLiteral("%1: Tapping %2...")
                                                     .arg(m_packageManagerName, m_homebrewTap)));
        // Whatever the tap does, the install follows: a tap already present, or a failed one
        // for a version Homebrew's core carries, must not stop it.
        try {
            QCoro::Task<ProcessResult> tap = ProcessRunner::runAsync(
                m_packageInstallCommand.constFirst(), {QStringLiteral("tap"), m_homebrewTap}, {},
                QString(), 300.0);
            co_await std::move(tap);
        } catch (const ProcessLaunchError &) {
        }
        if (!self)
            co_return;
    }
    setState(version,
             DownloadState::downloading(0.3, QStringLiteral("%1: Installing %2...")
                                                 .arg(m_packageManagerName,
                                                      packageLabels(version).join(u' '))));

    std::optional<QString> installError;
    try {
        const QString program = m_packageInstallCommand.constFirst();
        // The command is split into a program and its arguments. For apt as a normal user and PHP
        // 8.3, the program is pkexec and the arguments are apt-get, install, -y, php8.3-cli and
        // php8.3-fpm.
        const QStringList arguments = m_packageInstallCommand.mid(1) + packages;
        QMap<QString, QString> environment;
        environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
        QCoro::Task<ProcessResult> install
            = ProcessRunner::runAsync(program, arguments, environment, QString(), 600.0);
        const ProcessResult result = co_await std::move(install);
        // Kept even when the command succeeded, since tools also write warnings there. It is used
        // only if the program turns out to be missing.
        installError = result.stdErr.trimmed();
    } catch (const ProcessLaunchError &) {
        // Judged below by the program alone, like every other outcome of the command.
    }
    if (!self)
        co_return;

    // The exit status says nothing reliable (a dismissed prompt, a package already there):
    // only the program on disk counts.
    const QString php = m_binary.phpBinaryPath(version);
    // The path is asked for again after the install, because the program may only now have
    // appeared. The version counts as completed once the FPM call has returned.
    if (!php.isEmpty() && pathExists(php)) {
        co_await m_fpm.ensureRunning(version);
        if (!self)
            co_return;
        logDebug(QStringLiteral("✅ PHP %1 installed via %2 successfully!")
                     .arg(version.toString(), m_packageManagerName));
        setState(version, DownloadState::completed());
        co_return;
    }
    // The most specific reason wins: what the package manager wrote, then the static route's
    // failure, then a general text. With empty error output and no static attempt, Homebrew gives
    // "Homebrew installation failed".
    QString detail;
    if (installError && !installError->isEmpty())
        detail = *installError;
    else if (staticFailure)
        detail = *staticFailure;
    else
        detail = m_packageManagerName + QStringLiteral(" installation failed");
    const QString message = QStringLiteral("PHP ") + version.toString()
        + QStringLiteral(" installation failed: ") + detail;
    logDebug(QStringLiteral("❌ ") + message);
    setState(version, DownloadState::failed(message));
}

// Builds the address of one archive; `kind` is "cli" or "fpm". For 8.3.32, "cli" and x86_64 the
// file is php-8.3.32-cli-linux-x86_64.tar.gz.
QUrl PhpDownloadManager::archiveUrl(const QString &fullVersion, const QString &kind) const
{
    QString base = m_staticServer.toString();
    // A configured server may end in one or more slashes; dropping them keeps double slashes out
    // of the path.
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/static-php-cli/bulk/php-") + fullVersion + u'-' + kind
                    + QStringLiteral("-linux-") + m_processor + QStringLiteral(".tar.gz"),
                QUrl::StrictMode);
}

// Tries the static builds and hands over to the package manager when the digests are missing or a
// step throws. An unusable address is the exception: it ends the attempt as failed, with no
// fallback.
QCoro::Task<void> PhpDownloadManager::installStatic(PhpVersion version, QString fullVersion)
{
    const QUrl cliUrl = archiveUrl(fullVersion, QStringLiteral("cli"));
    const QUrl fpmUrl = archiveUrl(fullVersion, QStringLiteral("fpm"));
    logDebug(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" CLI URL: ")
             + cliUrl.toString());
    logDebug(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" FPM URL: ")
             + fpmUrl.toString());
    // Strict parsing turns a malformed server setting into an invalid URL, and a setting without a
    // host or with another scheme, such as a file path, is refused here too.
    const auto usable = [](const QUrl &url) {
        return url.isValid() && !url.host().isEmpty()
            && (url.scheme() == u"https" || url.scheme() == u"http");
    };
    if (!usable(cliUrl) || !usable(fpmUrl)) {
        const QString message
            = QStringLiteral("Invalid download URL for PHP ") + version.toString();
        logDebug(QStringLiteral("❌ ") + message);
        setState(version, DownloadState::failed(message));
        co_return;
    }

    const std::optional<QString> cliDigest
        = expectedChecksum(fullVersion, QStringLiteral("cli"), m_processor);
    const std::optional<QString> fpmDigest
        = expectedChecksum(fullVersion, QStringLiteral("fpm"), m_processor);
    // Both digests must be known before anything is fetched, so no archive is downloaded that
    // could not be verified afterwards. The reason is passed on for the final message, but no
    // error dialog is raised here.
    if (!cliDigest || !fpmDigest) {
        const QString message = QStringLiteral("No signed-in PHP checksum is available for ")
            + fullVersion + QStringLiteral(" (") + m_processor + QStringLiteral(").");
        logDebug(QStringLiteral("Static PHP download blocked: ") + message);
        co_await installViaPackageManager(version, message);
        co_return;
    }

    const QString prefix = m_binDir + QStringLiteral("/php") + version.toString();
    WorkingPaths paths;
    paths.installFolder = prefix;
    // A sibling of the install folder, so that the later move is a rename within one parent
    // folder. The random part keeps leftovers of an interrupted attempt from mixing with this one.
    paths.stagingFolder
        = prefix + QStringLiteral(".staging-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The archive names are fixed per version, for example php8.3-cli.tar.gz. Two attempts at one
    // version would write to the same files, which the claim in download() prevents.
    paths.cliArchive = prefix + QStringLiteral("-cli.tar.gz");
    paths.fpmArchive = prefix + QStringLiteral("-fpm.tar.gz");

    const QPointer<PhpDownloadManager> self(this);
    // The reason is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the fallback below has to be awaited.
    std::optional<QString> failure;
    try {
        co_await runStaticSteps(version, cliUrl, fpmUrl, *cliDigest, *fpmDigest, paths);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // After a success runStaticSteps() has already set the state and cleaned up. If the manager is
    // gone, no member may be touched any more.
    if (!self || !failure)
        co_return;
    removeTemporaryFiles(paths.stagingFolder, paths.cliArchive, paths.fpmArchive);
    logDebug(QStringLiteral("❌ Failed downloading PHP ") + version.toString() + QStringLiteral(": ")
             + *failure);
    m_errors.showError(QStringLiteral("PHP ") + version.toString()
                           + QStringLiteral(" Download Failed"),
                       *failure, QStringLiteral("View Logs"));
    co_await installViaPackageManager(version, *failure);
}

// Fetches one archive and reports its progress as half of the whole. The URL and path are taken by
// value, so they live in the coroutine's frame across the wait.
QCoro::Task<void> PhpDownloadManager::downloadArchive(PhpVersion version, QUrl url,
                                                      QString destination, bool fpm)
{
    const QString kind = fpm ? QStringLiteral("FPM") : QStringLiteral("CLI");
    // Progress may arrive after the manager is gone (the application quitting mid-download).
    const QPointer<PhpDownloadManager> self(this);
    const ProgressHandler onProgress = [self, version, kind, fpm](double fraction,
                                                                  const QString &label) {
        // The CLI archive fills 0 to 0.5 and the FPM archive 0.5 to 1. Half of the FPM archive
        // gives 0.5 + 0.5 * 0.5 = 0.75, logged as 75%.
        const double overall = fpm ? 0.5 + fraction * 0.5 : fraction * 0.5;
        if (self)
            self->setState(
                version, DownloadState::downloading(overall, kind + QStringLiteral(": ") + label));
        logDebug(QStringLiteral("Downloading PHP %1 %2: %3 (%4%)")
                     .arg(version.toString(), kind, label)
                     .arg(int(overall * 100)));
    };
    // Clears what an earlier attempt may have left under the fixed archive name.
    removePath(destination);
    try {
        co_await m_session->download(url, destination, NoTotalPolicy::assumePhpBuildSize,
                                     onProgress);
    } catch (const DownloadError &error) {
        // Status 0 means that the error carries no HTTP answer, so it passes on unchanged with its
        // own message. Other statuses become an error that names the version and archive and keeps
        // the status as its code.
        if (error.httpStatus() == 0)
            throw;
        throw PhpDownloadError(PhpDownloadError::downloadDomain(), error.httpStatus(),
                               QStringLiteral("PHP %1 %2 download failed (HTTP %3)")
                                   .arg(version.toString(), kind)
                                   .arg(error.httpStatus()));
    }
    logDebug(QStringLiteral("PHP %1 archive saved to: %2").arg(kind, destination));
}

// Puts the finished staging folder in place of the old install by renames. Until the first rename
// the old PHP is untouched, so failures in the earlier steps leave it working.
void PhpDownloadManager::swapIntoPlace(const QString &stagingFolder,
                                       const QString &installFolder) const
{
    const QString backupFolder = installFolder + QStringLiteral(".backup-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool hadInstall = pathExists(installFolder);
    // QDir::rename does not replace an existing target, so the old folder has to leave the name
    // first. If that fails, nothing has been changed yet.
    if (hadInstall && !QDir().rename(installFolder, backupFolder)) {
        throw PhpDownloadError(PhpDownloadError::fileSystemDomain(), 2,
                               QStringLiteral("Could not move %1 aside.").arg(installFolder));
    }
    if (!QDir().rename(stagingFolder, installFolder)) {
        // Puts the old install back when the new one could not take its place, but only if the
        // name is still free. The error is thrown either way, so installStatic() goes on to clean
        // up and fall back.
        if (hadInstall && pathExists(backupFolder) && !pathExists(installFolder))
            QDir().rename(backupFolder, installFolder);
        throw PhpDownloadError(
            PhpDownloadError::fileSystemDomain(), 3,
            QStringLiteral("Could not move the new PHP into %1.").arg(installFolder));
    }
    if (!hadInstall)
        return;
    // The php.ini is the user's: it moves into the new install instead of going with the old
    // programs, and the default is written only where none was.
    const QString oldIni = backupFolder + QStringLiteral("/etc/php.ini");
    if (pathExists(oldIni)) {
        QDir().mkpath(installFolder + QStringLiteral("/etc"));
        // The target is free at this point: staging holds only bin and sbin, and the default
        // php.ini is written after the swap.
        QDir().rename(oldIni, installFolder + QStringLiteral("/etc/php.ini"));
    }
    // Comes last, since the backup holds the user's php.ini until the move above.
    removePath(backupFolder);
}

// The static install from download to running FPM. Failures are thrown to installStatic(), which
// cleans up; a plain return means either success or that the manager is gone. The old install is
// not touched before both programs have been verified and unpacked.
QCoro::Task<void> PhpDownloadManager::runStaticSteps(PhpVersion version, QUrl cliUrl, QUrl fpmUrl,
                                                     QString cliDigest, QString fpmDigest,
                                                     WorkingPaths paths)
{
    makeFolder(m_binDir);
    // Checked after every wait: the manager may be destroyed meanwhile, its transfers with it.
    const QPointer<PhpDownloadManager> self(this);

    logDebug(QStringLiteral("Downloading PHP ") + version.toString()
             + QStringLiteral(" CLI archive..."));
    setState(version, DownloadState::downloading(0.0, QStringLiteral("CLI: Starting...")));
    co_await downloadArchive(version, cliUrl, paths.cliArchive, false);
    if (!self)
        co_return;

    logDebug(QStringLiteral("Downloading PHP ") + version.toString()
             + QStringLiteral(" FPM archive..."));
    setState(version, DownloadState::downloading(0.5, QStringLiteral("FPM: Starting...")));
    co_await downloadArchive(version, fpmUrl, paths.fpmArchive, true);
    if (!self)
        co_return;

    // Hashes the files as they lie on disk, not the data in transit, so a faulty write is noticed
    // as well.
    const std::optional<QString> cliActual
        = co_await FileDigest::sha256OfFileAsync(paths.cliArchive);
    if (!cliActual) {
        throw PhpDownloadError(PhpDownloadError::fileSystemDomain(), 4,
                               QStringLiteral("Could not read %1.").arg(paths.cliArchive));
    }
    const std::optional<QString> fpmActual
        = co_await FileDigest::sha256OfFileAsync(paths.fpmArchive);
    if (!fpmActual) {
        throw PhpDownloadError(PhpDownloadError::fileSystemDomain(), 4,
                               QStringLiteral("Could not read %1.").arg(paths.fpmArchive));
    }
    logDebug(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" CLI SHA256: ")
             + *cliActual);
    logDebug(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" FPM SHA256: ")
             + *fpmActual);
    // Hex digits may be written in either case, so "AB" and "ab" must count as equal.
    if (cliDigest.compare(*cliActual, Qt::CaseInsensitive) != 0) {
        throw PhpDownloadError(PhpDownloadError::downloadDomain(), 13,
                               QStringLiteral("PHP ") + version.toString()
                                   + QStringLiteral(" CLI checksum verification failed."));
    }
    if (fpmDigest.compare(*fpmActual, Qt::CaseInsensitive) != 0) {
        throw PhpDownloadError(PhpDownloadError::downloadDomain(), 14,
                               QStringLiteral("PHP ") + version.toString()
                                   + QStringLiteral(" FPM checksum verification failed."));
    }

    // Both archives are checked before either is unpacked, so a bad FPM archive stops the install
    // before the staging folder exists.
    co_await checkArchive(version, paths.cliArchive, false);
    co_await checkArchive(version, paths.fpmArchive, true);

    logDebug(QStringLiteral("Extracting PHP ") + version.toString()
             + QStringLiteral(" archives..."));
    if (!self)
        co_return;
    setState(version, DownloadState::extracting());
    makeFolder(paths.stagingFolder);
    // The layout that becomes the install folder: the command-line program goes to bin, the FPM
    // program to sbin. The folders must exist before unpackProgram() renames the programs into
    // them.
    makeFolder(paths.stagingFolder + QStringLiteral("/bin"));
    makeFolder(paths.stagingFolder + QStringLiteral("/sbin"));

    logDebug(QStringLiteral("Extracting CLI tarball..."));
    co_await unpackProgram(paths.cliArchive, paths.stagingFolder + QStringLiteral("/cli_temp"),
                           paths.stagingFolder + QStringLiteral("/bin"), false);
    logDebug(QStringLiteral("Extracting FPM tarball..."));
    co_await unpackProgram(paths.fpmArchive, paths.stagingFolder + QStringLiteral("/fpm_temp"),
                           paths.stagingFolder + QStringLiteral("/sbin"), true);
    if (!self)
        co_return;

    // The order matters: the swap brings over an existing php.ini first, the default is then
    // written only where none came along, and FPM is started last, when its files are in their
    // final place.
    swapIntoPlace(paths.stagingFolder, paths.installFolder);
    writeDefaultPhpIni(paths.installFolder);
    co_await m_fpm.ensureRunning(version);
    if (!self)
        co_return;
    logDebug(QStringLiteral("✅ PHP ") + version.toString()
             + QStringLiteral(" extracted & installed successfully at: ") + paths.installFolder);
    setState(version, DownloadState::completed());
    m_errors.showSuccess(QStringLiteral("PHP ") + version.toString() + QStringLiteral(" Installed"),
                         QStringLiteral("PHP ") + version.toString()
                             + QStringLiteral(" runtime is ready for your local sites."));
    // The archives are no longer needed once the programs are installed; the staging folder has
    // already become the install folder.
    removeTemporaryFiles(paths.stagingFolder, paths.cliArchive, paths.fpmArchive);
}

// Throws when the listing is refused, with code 11 for the CLI archive and 12 for FPM, so the two
// can be told apart.
QCoro::Task<void> PhpDownloadManager::checkArchive(PhpVersion version, QString archive, bool fpm)
{
    // One verbose listing answers both questions: tar can read the whole archive, and no entry
    // would land outside the extraction folder (a listing cut at the output cap counts as unsafe).
    const bool safe = co_await BinaryDownloadManager::isArchiveSafe(archive);
    if (!safe) {
        throw PhpDownloadError(
            PhpDownloadError::downloadDomain(), fpm ? 12 : 11,
            QStringLiteral("PHP %1 %2 archive integrity check failed.")
                .arg(version.toString(), fpm ? QStringLiteral("FPM") : QStringLiteral("CLI")));
    }
}

// Takes a single program out of an archive: unpack into a folder of its own, find the program,
// move it to the target and drop the rest. The separate folders keep files of the CLI and FPM
// archives from overwriting each other.
QCoro::Task<void> PhpDownloadManager::unpackProgram(QString archive, QString extractionFolder,
                                                    QString targetFolder, bool fpm)
{
    makeFolder(extractionFolder);
    const ProcessResult extraction
        = co_await BinaryDownloadManager::extractArchive(archive, extractionFolder);
    // tar's own error output goes into the message. In this domain codes 1 and 2 belong to the CLI
    // archive, 3 and 4 to FPM; the lower of each pair is a failed extraction, the higher a missing
    // program.
    if (extraction.exitCode != 0) {
        throw PhpDownloadError(PhpDownloadError::extractDomain(), fpm ? 3 : 1,
                               (fpm ? QStringLiteral("FPM tar extraction failed: ")
                                    : QStringLiteral("CLI tar extraction failed: "))
                                   + extraction.stdErr);
    }
    const std::optional<QString> program = findProgram(extractionFolder, fpm);
    if (!program) {
        throw PhpDownloadError(PhpDownloadError::extractDomain(), fpm ? 4 : 2,
                               fpm ? QStringLiteral("'php-fpm' binary not found inside FPM archive")
                                   : QStringLiteral("'php' binary not found inside CLI archive"));
    }
    const QString target
        = targetFolder + (fpm ? QStringLiteral("/php-fpm") : QStringLiteral("/php"));
    // QFile::rename refuses to overwrite an existing file, so the place is cleared first.
    removePath(target);
    // The permissions are set to 0755 whatever the archive recorded, so the program can be run
    // even if it was packed without the execute bit. A failure of either step ends the install.
    if (!QFile::rename(*program, target)
        || !QFile::setPermissions(target,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther)) {
        throw PhpDownloadError(PhpDownloadError::fileSystemDomain(), 5,
                               QStringLiteral("Could not install %1.").arg(target));
    }
    // The extraction folder lies inside staging; left there, it would be renamed into the install
    // folder with everything else.
    removePath(extractionFolder);
}
