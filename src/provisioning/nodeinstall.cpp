// SPDX-License-Identifier: GPL-3.0-or-later
// The release index and the verified install of an official release.
#include "provisioning/nodemanager.h"

#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/downloader.h"
#include "provisioning/filedigest.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Loads the list of official releases and installs a chosen one, reporting progress and outcome
// through the manager's state. An install fetches the checksum, downloads into a staging folder,
// compares the digest, judges the archive's listing, unpacks it, runs the new node and only then
// renames it to its final folder. A failing step throws, and one handler at the end cleans up and
// tells the user. The manager can be destroyed during a wait, so a QPointer is tested before its
// members are used again.
constexpr double versionTimeoutSeconds = 15.0;
constexpr double listingTimeoutSeconds = 120.0;

// A step of an install that did not go through; the message is the one the user reads.
class NodeInstallError : public DomainError
{
public:
    // All steps share one domain and code, so only the message tells them apart.
    explicit NodeInstallError(const QString &message)
        : DomainError(u"NodeManager"_s, 1, message)
    { }

    static NodeInstallError missingChecksum(const QString &archive)
    {
        return NodeInstallError(u"The official checksum manifest does not contain "_s + archive
                                + u"."_s);
    }
    static NodeInstallError invalidArchive(const QString &detail)
    {
        // The detail is tar's error output; the general sentence covers a tar that failed without
        // printing anything.
        return NodeInstallError(detail.isEmpty() ? u"The downloaded Node.js archive is invalid."_s
                                                 : detail);
    }
    static NodeInstallError alreadyInstalled(const QString &version)
    {
        return NodeInstallError(u"Node.js v"_s + version + u" is already installed."_s);
    }
    static NodeInstallError invalidHTTPResponse()
    {
        return NodeInstallError(u"The Node.js download server returned an invalid response."_s);
    }
    static NodeInstallError checksumMismatch()
    {
        return NodeInstallError(u"The downloaded archive failed SHA-256 verification."_s);
    }
    static NodeInstallError unsafeArchive()
    {
        return NodeInstallError(u"The Node.js archive contains an unsafe filesystem path."_s);
    }
    static NodeInstallError missingExecutables()
    {
        return NodeInstallError(
            u"The archive does not contain working node and npm executables."_s);
    }
    static NodeInstallError versionValidationFailed()
    {
        return NodeInstallError(u"The installed Node.js binary reported an unexpected version."_s);
    }
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A verbose listing of the archive, or why tar could not be started.
struct Listing
{
    ProcessResult result;
    // When this is set, the result is only a default one, so it has to be looked at first.
    std::optional<QString> launchError;
};

Listing listArchive(const QString &archive)
{
    try {
        return {ProcessRunner::run(u"/usr/bin/tar"_s, {u"-tvzf"_s, archive}, {}, {},
                                   listingTimeoutSeconds),
                {}};
    } catch (const ProcessLaunchError &error) {
        // The failure travels as a value, so it surfaces only when the listing is judged, after
        // the digest has matched.
        return {{}, error.message()};
    }
}

// Judges the listing (links included, a listing cut at the output cap counting as unsafe) and
// unpacks the archive into the staging folder.
QCoro::Task<void> validateAndExtract(Listing listing, QString archive, QString staging,
                                     QString topFolder)
{
    if (listing.launchError)
        throw NodeInstallError(*listing.launchError);
    // The listing's text means something only if tar finished, so the exit code is checked before
    // the names.
    if (listing.result.exitCode != 0)
        throw NodeInstallError::invalidArchive(listing.result.stdErr);
    // A cut listing says nothing about the entries after the cut.
    if (BinaryDownloadManager::isListingCut(listing.result))
        throw NodeInstallError::unsafeArchive();
    const std::optional<QStringList> names
        = BinaryDownloadManager::safeListingNames(listing.result.stdOut);
    if (!names || !NodeReleaseFiles::isSafeArchiveListing(*names, topFolder))
        throw NodeInstallError::unsafeArchive();
    // Nothing has been unpacked before this point; the checks above need only the listing.
    QCoro::Task<ProcessResult> extract = BinaryDownloadManager::extractArchive(archive, staging);
    const ProcessResult unpacked = co_await std::move(extract);
    if (unpacked.exitCode != 0)
        throw NodeInstallError::invalidArchive(unpacked.stdErr);
}

} // namespace

QUrl NodeManager::serverUrl(const QString &path) const
{
    // Strict mode refuses a malformed address instead of repairing it.
    const QUrl base(m_distributionServer.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme();
    // A query or fragment in the base would be carried along into each file's address.
    if (!base.isValid() || (scheme != u"https" && scheme != u"http") || base.host().isEmpty()
        || base.hasQuery() || base.hasFragment()) {
        throw NodeInstallError(u"The Node.js download server address is not a valid URL: "_s
                               + m_distributionServer);
    }
    QUrl url = base;
    QString prefix = base.path();
    // Callers pass a path that starts with a slash, so the base's trailing ones go: "/mirror/" and
    // "/dist/index.json" give "/mirror/dist/index.json".
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}

QCoro::Task<void> NodeManager::loadReleases()
{
    if (m_state.isBusy())
        co_return;
    QPointer<NodeManager> self(this);
    // No wait lies between the busy check and this change of state, so a second call cannot start
    // in between.
    setState(NodeManagerState::loadingReleases());
    const QString tag = NodeReleaseFiles::platformTag(NodeReleaseFiles::architecture(m_processor));
    try {
        // serverUrl() throws on a bad address; inside the try that becomes a failed state.
        QCoro::Task<HttpResponse> get = m_downloader->get(serverUrl(u"/dist/index.json"_s));
        const HttpResponse response = co_await std::move(get);
        if (!self)
            co_return;
        if (!isSuccess(response.status))
            throw NodeInstallError::invalidHTTPResponse();
        const std::optional<QList<NodeRelease>> index = NodeRelease::decodeIndex(response.body);
        if (!index)
            throw NodeInstallError(u"The release index could not be read."_s);
        QList<NodeRelease> kept;
        std::copy_if(index->cbegin(), index->cend(), std::back_inserter(kept),
                     [&tag](const NodeRelease &release) {
                         // Keeps major 18 and up with a build for this platform, so a 16.x release
                         // is dropped even if such a build exists.
                         return release.major() >= 18 && release.files.contains(tag);
                     });
        // The signal goes out only for a real change, so loading the same index again leaves
        // listeners alone.
        if (kept != m_availableReleases) {
            m_availableReleases = kept;
            Q_EMIT availableReleasesChanged();
        }
        setState(NodeManagerState::idle());
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const QString message
            = u"Could not load Node.js releases: "_s + QString::fromUtf8(error.what());
        setState(NodeManagerState::failed(message));
        logDebug(message);
    }
}

QList<NodeRelease> NodeManager::latestReleasePerMajor() const
{
    // The "v" has to go before comparing: versionComponents() reads "v22" as 0, so v22.11.0 and
    // v20.11.0 would tie. A text that does not normalize is compared as it is.
    const auto bare = [](const NodeRelease &release) {
        return NodeDetection::normalizedVersion(release.version).value_or(release.version);
    };
    QList<NodeRelease> sorted = m_availableReleases;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&bare](const NodeRelease &a, const NodeRelease &b) {
                         return NodeDetection::isNewerVersion(bare(a), bare(b));
                     });
    QList<NodeRelease> latest;
    QList<int> majors;
    // The list is sorted newest first, so the first release met of each major is its newest:
    // 22.11.0, 22.9.0 and 20.18.0 leave 22.11.0 and 20.18.0.
    for (const NodeRelease &release : sorted) {
        if (majors.contains(release.major()))
            continue;
        majors << release.major();
        latest << release;
    }
    return latest;
}

QCoro::Task<void> NodeManager::install(QString version)
{
    if (m_state.isBusy())
        co_return;
    // From here on "v22.11.0" and "22.11.0" are the same text. Only three numeric pieces get
    // through, so no slash can reach the folder names and addresses built from it.
    const std::optional<QString> bare = NodeDetection::normalizedVersion(version);
    if (!bare) {
        setState(NodeManagerState::failed(u"The selected Node.js version is invalid."_s));
        co_return;
    }
    const QList<NodeVersion> managed = managedVersions();
    if (std::any_of(managed.cbegin(), managed.cend(),
                    [&bare](const NodeVersion &entry) { return entry.version == *bare; })) {
        // A version already managed counts as success, not failure, and nothing is downloaded.
        setState(NodeManagerState::succeeded(u"Node.js v"_s + *bare
                                             + u" is already installed by Calvora."_s));
        co_return;
    }
    co_await runInstall(*bare);
}

// Expects the version without its "v", as install() passes it. The text is held by value, so it
// lives as long as the coroutine and the step lambda may refer to it.
QCoro::Task<void> NodeManager::runInstall(QString v)
{
    QPointer<NodeManager> self(this);
    const QString architecture = NodeReleaseFiles::architecture(m_processor);
    const QString archiveName = NodeReleaseFiles::archiveName(v, architecture);
    const QString topFolder = NodeReleaseFiles::topFolder(v, architecture);
    const QString releaseFolder = u"/dist/v"_s + v + u'/';
    // Staging lies inside the managed root so that the final rename stays within one folder tree,
    // and the random part keeps attempts apart. The leading dot hides it from detectManaged().
    const QString staging = m_managedRoot + u"/.staging-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString archive = staging + u'/' + archiveName;
    const QString unpacked = staging + u'/' + topFolder;
    const QString finalFolder = m_managedRoot + u'/' + v;
    const auto step = [this, &v](const QString &message) {
        setState(NodeManagerState::installing(v, message));
    };

    logDebug(u"🚀 Installing Node.js v"_s + v);
    step(u"Fetching the official checksum..."_s);
    try {
        // mkpath() also creates the managed root on a first install.
        if (!QDir().mkpath(staging))
            throw NodeInstallError(u"Could not create the folder "_s + staging + u"."_s);
        // Both addresses are built before the first request, so a bad server address fails without
        // any traffic.
        const QUrl checksumUrl = serverUrl(releaseFolder + u"SHASUMS256.txt"_s);
        const QUrl archiveUrl = serverUrl(releaseFolder + archiveName);

        QCoro::Task<HttpResponse> get = m_downloader->get(checksumUrl);
        const HttpResponse checksums = co_await std::move(get);
        if (!self)
            co_return;
        if (!isSuccess(checksums.status))
            throw NodeInstallError::invalidHTTPResponse();
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion to QString does the decoding, so hasError() has an answer only after this
        // line. Invalid UTF-8 is then treated like a manifest without the archive.
        const QString checksumText = utf8.decode(checksums.body);
        const std::optional<QString> expected = utf8.hasError()
            ? std::nullopt
            : NodeReleaseFiles::expectedChecksum(archiveName, checksumText);
        // Stopping here saves the download of an archive that could not be verified.
        if (!expected)
            throw NodeInstallError::missingChecksum(archiveName);

        step(u"Downloading Node.js v"_s + v + u"..."_s);
        try {
            QCoro::Task<void> download
                = m_downloader->download(archiveUrl, archive, NoTotalPolicy::silent, {});
            co_await std::move(download);
        } catch (const DownloadError &error) {
            // An error that carries an HTTP status gets the general server message; one with
            // status 0 goes on with its own text.
            if (error.httpStatus() != 0)
                throw NodeInstallError::invalidHTTPResponse();
            throw;
        }
        if (!self)
            co_return;

        step(u"Verifying SHA-256 integrity..."_s);
        // The listing reads the same bytes as the digest, so it runs beside it; it is judged only
        // once the digest has matched.
        QFuture<std::optional<QString>> hashing
            = QtConcurrent::run([archive] { return FileDigest::sha256OfFile(archive); });
        // The lambda owns a copy of the path, so the listing can finish on its worker even if a
        // digest mismatch has already ended this coroutine.
        QFuture<Listing> listing = QtConcurrent::run([archive] { return listArchive(archive); });
        const std::optional<QString> digest = co_await hashing;
        if (!self)
            co_return;
        if (!digest)
            throw NodeInstallError(u"Could not read the downloaded archive "_s + archive + u"."_s);
        // hexDigest() writes lower case; ignoring case also accepts a manifest in upper case.
        if (digest->compare(*expected, Qt::CaseInsensitive) != 0)
            throw NodeInstallError::checksumMismatch();

        step(u"Validating and extracting the archive..."_s);
        Listing listed = co_await listing;
        if (!self)
            co_return;
        QCoro::Task<void> extract
            = validateAndExtract(std::move(listed), archive, staging, topFolder);
        co_await std::move(extract);
        if (!self)
            co_return;

        const QString node = unpacked + u"/bin/node"_s;
        const QFileInfo nodeInfo(node);
        // npm is only checked for presence, not run. exists() follows links, so a dangling npm
        // link fails too.
        if (!nodeInfo.isFile() || !nodeInfo.isExecutable()
            || !QFileInfo(unpacked + u"/bin/npm"_s).exists())
            throw NodeInstallError::missingExecutables();
        // The binary is run while still in staging, so one that does not work never appears under
        // the final name.
        QCoro::Task<ProcessResult> run
            = ProcessRunner::runAsync(node, {u"-v"_s}, {}, {}, versionTimeoutSeconds);
        const ProcessResult reported = co_await std::move(run);
        if (!self)
            co_return;
        // Output that is no version gives an empty optional, which also differs from v.
        if (reported.exitCode != 0 || NodeDetection::normalizedVersion(reported.stdOut) != v)
            throw NodeInstallError::versionValidationFailed();

        const QFileInfo existing(finalFolder);
        // exists() is false for a dangling link, hence the separate link test.
        if (existing.exists() || existing.isSymLink())
            throw NodeInstallError::alreadyInstalled(v);
        // The version folder appears under its final name in one step, already unpacked and
        // checked, so a detection does not meet a half-filled one.
        if (!QDir().rename(unpacked, finalFolder))
            throw NodeInstallError(u"Could not move Node.js v"_s + v + u" into "_s + finalFolder
                                   + u"."_s);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // This also removes a partial download or a partly unpacked archive. The final folder is
        // untouched, since the rename is the last step that can throw here.
        QDir(staging).removeRecursively();
        const QString description = QString::fromUtf8(error.what());
        const QString message = u"Node.js v"_s + v + u" installation failed: "_s + description;
        setState(NodeManagerState::failed(message));
        logDebug(u"❌ "_s + message);
        // The dialog has its own title, so it gets the bare reason, while the state and the log
        // carry the longer sentence with the version.
        m_presenter.showError(u"Node.js Installation Failed"_s, description, u"View Logs"_s);
        co_return;
    }
    startRefresh();
    const QString done = u"Node.js v"_s + v + u" was installed and verified successfully."_s;
    setState(NodeManagerState::succeeded(done));
    logDebug(u"✅ "_s + done);
    m_presenter.showSuccess(u"Node.js Installed"_s, u"Version "_s + v + u" is ready to use."_s);
    // The unpacked folder has already moved out, so this deletes the archive and whatever else is
    // left in staging.
    QDir(staging).removeRecursively();
}
