// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/binarydownloadmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/signalwait.h"
#include "provisioning/bottleinstaller.h"
#include "provisioning/filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The listing run and the unpacking run of tar each get this limit of their own, so one archive
// may take up to twice as long in all.
constexpr double extractionTimeoutSeconds = 300.0;
// Goes only to the bottle transfer; the formula and token requests are made without it.
constexpr int bottleRequestTimeoutMs = 60'000;

// QFileInfo follows symbolic links, so a link counts by its target and a dangling link is refused.
bool isUsableProgram(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// The message a failure shows, whatever raised it.
QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The binary folder is read from the config once, here. Archives, extraction folders and
// deployment use this copy, while the paths of dnsmasq and nginx are asked of m_binaries at each
// check.
BinaryDownloadManager::BinaryDownloadManager(ConfigStore &config, BinaryManager &binaries,
                                             QObject *parent)
    : QObject(parent)
    , m_binaries(binaries)
    , m_binDir(config.binaryDir())
    , m_formulaApiBase(u"https://formulae.brew.sh"_s)
    , m_registryBase(u"https://ghcr.io"_s)
    , m_typesenseBase(u"https://dl.typesense.org"_s)
    , m_githubApiBase(u"https://api.github.com"_s)
    , m_composerBase(u"https://getcomposer.org"_s)
{ }

BinaryDownloadManager &BinaryDownloadManager::shared()
{
    static BinaryDownloadManager instance(ConfigStore::shared(), BinaryManager::shared());
    return instance;
}

// A name without an entry reads as idle, and asking does not add one.
DownloadState BinaryDownloadManager::state(const QString &name) const
{
    return m_downloadState.value(name, DownloadState::idle());
}

// An unchanged state is dropped without a signal. Otherwise the map is updated before the signal,
// so a slot that calls state() reads the new value.
void BinaryDownloadManager::setState(const QString &name, const DownloadState &state)
{
    const auto it = m_downloadState.constFind(name);
    if (it != m_downloadState.cend() && *it == state)
        return;
    m_downloadState.insert(name, state);
    Q_EMIT downloadStateChanged(name);
}

// Judges by the files on disk, not by the download state. A name without a branch here, such as
// redis, gives false even after a completed install.
bool BinaryDownloadManager::isInstalled(const QString &name) const
{
    if (name == u"dnsmasq")
        return isUsableProgram(m_binaries.dnsmasqPath());
    // The MIME types file counts as part of nginx: a program without it is reported as missing and
    // gets installed again.
    if (name == u"nginx")
        return isUsableProgram(m_binaries.nginxPath()) && exists(m_binaries.mimeTypesPath());
    if (name == u"pcre2" || name == u"openssl@3") {
        bool all = true;
        for (const QString &library : Bottle::libraryFiles(name))
            all = all && exists(m_binDir + u"/lib/"_s + library);
        if (all)
            return true;
        // Missing libraries matter only to an nginx from our own folder. With m_binDir at
        // /data/bin, /usr/sbin/nginx gives true here and /data/bin/nginx gives false. The added
        // slash keeps /data/bin-old from matching.
        const QString nginx = m_binaries.nginxPath();
        return isUsableProgram(nginx) && !nginx.startsWith(m_binDir + u'/');
    }
    if (name == u"typesense")
        return exists(m_binDir + u"/typesense-server"_s);
    return false;
}

// Installs what is missing one by one, the two libraries before nginx. The first failure throws,
// and the names after it are not tried.
QCoro::Task<void> BinaryDownloadManager::ensureCoreBinaries()
{
    static const QStringList core = {u"dnsmasq"_s, u"openssl@3"_s, u"pcre2"_s, u"nginx"_s};
    const QPointer<BinaryDownloadManager> self(this);
    for (const QString &name : core) {
        if (isInstalled(name))
            continue;
        co_await installBottle(name);
        if (!self)
            co_return;
        // installBottle reports a failed install through the state entry rather than an exception,
        // so only a second look at the disk tells whether it worked.
        if (isInstalled(name))
            continue;
        const DownloadState outcome = state(name);
        // The state may also be completed while a needed file is absent; that case has no message
        // of its own and gets the generic one.
        const QString reason
            = outcome.is(DownloadState::Kind::failed) ? outcome.message() : u"unknown error"_s;
        throw BinaryDownloadError(1,
                                  u"Failed to download and install "_s + name + u": "_s + reason);
    }
}

// Gives false when no install of this name is running and the caller must do it, and true when one
// was waited for or the manager has gone.
QCoro::Task<bool> BinaryDownloadManager::awaitRunningInstall(QString name)
{
    if (!m_installing.contains(name))
        co_return false;
    // The running install owns the archive, the extraction folder and the state entry; its
    // outcome is this call's outcome too. A manager that goes meanwhile ends the wait as well.
    const QPointer<BinaryDownloadManager> self(this);
    // The signal fires for every name, so a wait for nginx also wakes when pcre2 ends and must
    // test again. The pointer is tested first because m_installing goes with the manager.
    while (self && m_installing.contains(name))
        co_await SignalWait(this, &BinaryDownloadManager::installFinished);
    co_return true;
}

// Lets one install per name run at a time. A second caller waits for the first and returns without
// a retry, whether that one succeeded or failed, so callers must read the state or check the disk.
QCoro::Task<void> BinaryDownloadManager::installBottle(QString name)
{
    const QPointer<BinaryDownloadManager> self(this);
    QCoro::Task<bool> running = awaitRunningInstall(name);
    if (co_await std::move(running))
        co_return;
    // Nothing suspends between the negative answer above and this insert, so another call for the
    // same name cannot slip in between.
    m_installing.insert(name);
    co_await runBottleInstall(name);
    if (!self)
        co_return;
    // The name must leave the set before the signal: waiting calls test the set when they wake,
    // and would otherwise go back to waiting for a signal that has already passed.
    m_installing.remove(name);
    Q_EMIT installFinished(name);
}

// Fetches the metadata, then a token, downloads to a side file, compares the digest, checks the
// listing, unpacks and deploys. An error raised in the try block ends as a failed state instead of
// reaching the caller.
QCoro::Task<void> BinaryDownloadManager::runBottleInstall(QString name)
{
    // Checked after every wait: the manager may be destroyed meanwhile, its transfers with it.
    const QPointer<BinaryDownloadManager> self(this);
    // The nested call uses another name, so it does not wait for this install, and openssl@3 does
    // not enter this branch again.
    if (name == u"redis" && !isInstalled(u"openssl@3"_s)) {
        logDebug(u"Ensuring openssl@3 is installed for "_s + name + u"..."_s);
        co_await installBottle(u"openssl@3"_s);
        if (!self)
            co_return;
    }
    logDebug(u"🚀 Starting downloadAndInstall for "_s + name + u"..."_s);
    setState(name, DownloadState::preparing());

    // Both working paths come from the name alone, which is why two installs of one name must not
    // overlap. For redis they are redis.tar.gz and redis_extracted.
    const QString archive = m_binDir + u'/' + name + u".tar.gz"_s;
    const QString extracted = m_binDir + u'/' + name + u"_extracted"_s;
    try {
        const QUrl apiUrl = Bottle::formulaUrl(m_formulaApiBase, name);
        logDebug(u"Fetching formula JSON from: "_s + apiUrl.toString());
        if (!Bottle::isValidFormulaName(name) || !apiUrl.isValid())
            throw BinaryDownloadError(1, u"Invalid API URL for "_s + name);
        const HttpResponse formula = co_await m_downloader.get(apiUrl);
        if (!self)
            co_return;
        if (formula.status < 200 || formula.status > 299)
            throw BinaryDownloadError(2, u"Formula metadata request failed for "_s + name + u"."_s);
        logDebug(u"Formula API HTTP Status: %1 for "_s.arg(formula.status) + name);

        // Qt turns unparsable JSON and absent keys into empty objects or undefined values, so the
        // one isObject test below covers a failure at any level.
        const QJsonValue filesValue = QJsonDocument::fromJson(formula.body)
                                          .object()
                                          .value(u"bottle"_s)
                                          .toObject()
                                          .value(u"stable"_s)
                                          .toObject()
                                          .value(u"files"_s);
        if (!filesValue.isObject()) {
            logDebug(u"❌ Failed to parse formula JSON for "_s + name);
            throw BinaryDownloadError(2, u"Failed to parse formula JSON for "_s + name);
        }
        const QJsonObject files = filesValue.toObject();
        // Used for the log line only; the choice below goes by tagCandidates().
        const QString systemKey = Bottle::systemTag();
        logDebug(u"Available bottle keys for "_s + name + u": "_s + files.keys().join(u", "_s)
                 + u" (system key: "_s + systemKey + u")"_s);
        const std::optional<Bottle::Choice> bottle = Bottle::choose(files, Bottle::tagCandidates());
        if (!bottle) {
            logDebug(u"❌ No compatible bottle found for "_s + name);
            throw BinaryDownloadError(3, u"No compatible verified bottle found for "_s + name);
        }
        logDebug(u"Found bottle URL: "_s + bottle->url.toString());

        const QUrl tokenUrl = Bottle::tokenUrl(m_registryBase, name);
        logDebug(u"Fetching GHCR token from: "_s + tokenUrl.toString());
        if (!tokenUrl.isValid())
            throw BinaryDownloadError(4, u"Invalid token URL"_s);
        const HttpResponse tokenResponse = co_await m_downloader.get(tokenUrl);
        if (!self)
            co_return;
        if (tokenResponse.status < 200 || tokenResponse.status > 299)
            throw BinaryDownloadError(4, u"GHCR token request failed for "_s + name);
        logDebug(u"GHCR token HTTP Status: %1"_s.arg(tokenResponse.status));
        const QJsonValue token
            = QJsonDocument::fromJson(tokenResponse.body).object().value(u"token"_s);
        if (!token.isString()) {
            logDebug(u"❌ Failed to parse GHCR token JSON for "_s + name);
            throw BinaryDownloadError(5, u"Failed to get GHCR token"_s);
        }

        logDebug(u"Downloading bottle archive for "_s + name + u"..."_s);
        setState(name, DownloadState::downloading(0.0, u"Starting..."_s));
        QDir().mkpath(m_binDir);
        // QFile::rename does not overwrite, so an archive left by an earlier run would make the
        // later move fail.
        QFile::remove(archive);
        // The data arrives under a separate name, and the archive name appears only once the
        // digest has matched.
        const QString partial = archive + u".download"_s;
        const auto onProgress = [this, name](double fraction, const QString &label) {
            setState(name, DownloadState::downloading(fraction, label));
            // Truncated rather than rounded, so a fraction of 0.999 logs 99% and 100% appears only
            // when the transfer is complete.
            logDebug(u"Downloading "_s + name + u": "_s + label
                     + u" (%1%)"_s.arg(qint64(std::trunc(fraction * 100.0))));
        };
        HttpHeaders authorization;
        authorization.append({"Authorization", "Bearer " + token.toString().toUtf8()});
        try {
            // Built beforehand: GCC 12 rejects a braced list inside a co_await expression.
            QCoro::Task<void> transfer
                = m_downloader.download(bottle->url, partial, NoTotalPolicy::silent, onProgress,
                                        authorization, bottleRequestTimeoutMs);
            co_await std::move(transfer);
        } catch (const DownloadError &error) {
            // Status 0 marks an error without an HTTP answer, which goes on unchanged. Any other
            // status is put into the message, for example "(HTTP status 404)".
            if (error.httpStatus() == 0)
                throw;
            logDebug(u"❌ Bottle Download HTTP Error Status: %1 for "_s.arg(error.httpStatus())
                     + name);
            throw BinaryDownloadError(error.httpStatus(),
                                      u"Download failed for %1 (HTTP status %2)"_s.arg(
                                          name, QString::number(error.httpStatus())));
        }
        if (!self)
            co_return;

        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(partial);
        if (!self)
            co_return;
        if (!digest) {
            QFile::remove(partial);
            throw BinaryDownloadError(0, u"Could not read the downloaded archive of "_s + name);
        }
        // Hex digits may be written in either case, so the comparison ignores it. On a mismatch
        // the side file is deleted and nothing is unpacked.
        if (digest->compare(bottle->sha256, Qt::CaseInsensitive) != 0) {
            QFile::remove(partial);
            throw BinaryDownloadError(10,
                                      u"SHA-256 verification failed for "_s + name + u" bottle."_s);
        }
        if (!QFile::rename(partial, archive)) {
            QFile::remove(partial);
            throw BinaryDownloadError(
                0, u"Could not move the archive of "_s + name + u" into place."_s);
        }
        logDebug(u"Archive downloaded to: "_s + archive);

        logDebug(u"Extracting "_s + name + u"..."_s);
        setState(name, DownloadState::extracting());
        // Clears what an earlier run may have left, so that deployment does not pick up stale
        // files.
        QDir(extracted).removeRecursively();
        // tar does not create the folder given with -C, so it has to exist before extraction.
        if (!QDir().mkpath(extracted))
            throw BinaryDownloadError(0, u"Could not create the folder "_s + extracted);
        // The listing is judged before anything is unpacked, because a refused entry must not
        // reach the disk.
        const bool safe = co_await isArchiveSafe(archive);
        if (!self)
            co_return;
        if (!safe) {
            logDebug(u"❌ Unsafe or unreadable entries in the archive of "_s + name);
            throw BinaryDownloadError(8, u"Archive extraction failed."_s);
        }
        const ProcessResult tar = co_await extractArchive(archive, extracted);
        if (!self)
            co_return;
        if (tar.exitCode != 0) {
            const QString message = tar.stdErr.trimmed();
            throw BinaryDownloadError(
                8, message.isEmpty() ? u"Archive extraction failed."_s : message);
        }

        // Deployment reads only the extracted folder, so the archive can go first.
        QFile::remove(archive);
        logDebug(u"Deploying extracted files for "_s + name + u"..."_s);
        deployBottle(name, extracted);
        QDir(extracted).removeRecursively();
        logDebug(u"✅ Successfully installed "_s + name + u"!"_s);
        // Set after deployment, so a listener that reacts to the completed state finds the files
        // in place.
        setState(name, DownloadState::completed());
    } catch (const std::exception &error) {
        // An exception can also arrive after the manager was destroyed during a wait, and setState
        // would then touch a dead object.
        if (!self)
            co_return;
        const QString message = messageOf(error);
        logDebug(u"❌ Failed "_s + name + u": "_s + message);
        setState(name, DownloadState::failed(message));
    }
}

// Runs without suspending, so the caller needs no new check of its pointer afterwards.
void BinaryDownloadManager::deployBottle(const QString &name, const QString &extractedFolder)
{
    Bottle::deploy(name, extractedFolder, m_binDir);
}

// The arguments are taken by value because the coroutine outlives the call that started it.
QCoro::Task<ProcessResult> BinaryDownloadManager::extractArchive(QString archive,
                                                                 QString destination)
{
    const QStringList arguments = {u"-xzf"_s, archive, u"-C"_s, destination};
    QCoro::Task<ProcessResult> run
        = ProcessRunner::runAsync(u"/usr/bin/tar"_s, arguments, QMap<QString, QString>(), QString(),
                                  extractionTimeoutSeconds);
    ProcessResult result = co_await std::move(run);
    co_return result;
}

// The verbose form is needed: it shows the type letter and the link targets that safeListingNames
// reads.
QCoro::Task<ProcessResult> BinaryDownloadManager::listArchive(QString archive)
{
    const QStringList arguments = {u"-tvzf"_s, archive};
    QCoro::Task<ProcessResult> run
        = ProcessRunner::runAsync(u"/usr/bin/tar"_s, arguments, QMap<QString, QString>(), QString(),
                                  extractionTimeoutSeconds);
    ProcessResult listing = co_await std::move(run);
    co_return listing;
}

// Output that reaches the limit counts as cut, even at exactly that size, since entries past it
// would go unseen. The limit is in bytes, hence the UTF-8 conversion: "é" is one QString unit but
// two bytes.
bool BinaryDownloadManager::isListingCut(const ProcessResult &listing)
{
    return listing.stdOut.toUtf8().size() >= ProcessRunner::defaultMaxOutputBytes;
}

QCoro::Task<bool> BinaryDownloadManager::isArchiveSafe(QString archive)
{
    ProcessResult listing;
    try {
        QCoro::Task<ProcessResult> run = listArchive(archive);
        listing = co_await std::move(run);
    } catch (const ProcessLaunchError &) {
        // A tar that cannot be started counts as a refusal; other exceptions pass on to the
        // caller.
        co_return false;
    }
    if (listing.exitCode != 0 || isListingCut(listing))
        co_return false;
    co_return isListingSafe(listing.stdOut);
}

// An empty listing passes, because it yields an empty list rather than none.
bool BinaryDownloadManager::isListingSafe(const QString &verboseListing)
{
    return safeListingNames(verboseListing).has_value();
}

// Returns the entry names in listing order without their link targets, or none as soon as one line
// is refused.
std::optional<QStringList> BinaryDownloadManager::safeListingNames(const QString &verboseListing)
{
    QStringList names;
    // permissions owner/group size date time name
    static const QRegularExpression line(u"^(\\S)\\S*\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s(.+)$"_s);
    // Looking at the start is enough for a cleaned path, where ".." steps can remain only at the
    // front.
    const auto climbs = [](const QString &path) {
        return path.startsWith(u'/') || path == u".." || path.startsWith(u"../"_s);
    };
    // Compares whole path steps, so "a/../b" is caught while "a..b" is allowed.
    const auto hasParentStep = [](const QString &path) {
        return path.split(u'/').contains(u".."_s);
    };
    const QStringList lines = verboseListing.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        // A line that does not fit the expected columns refuses the whole archive instead of being
        // skipped.
        if (!match.hasMatch())
            return std::nullopt;
        const QChar type = match.captured(1).at(0);
        QString name = match.captured(2);
        QString target;
        if (type == u'l' || type == u'h') {
            const QString arrow = type == u'l' ? u" -> "_s : u" link to "_s;
            // A name that itself holds the arrow cannot be told apart from its target.
            if (name.count(arrow) != 1)
                return std::nullopt;
            // For "a/lib/x.so -> x.1.so" the arrow is at 10 and is 4 long, so the target is
            // "x.1.so" and the name becomes "a/lib/x.so". The target must be read before the name
            // is shortened.
            const qsizetype at = name.indexOf(arrow);
            target = name.mid(at + arrow.size());
            name.truncate(at);
            if (target.isEmpty())
                return std::nullopt;
        }
        if (name.isEmpty() || name.startsWith(u'/') || hasParentStep(name))
            return std::nullopt;
        // A hard link names its target from the archive root, so it is tested as it stands,
        // without joining it to the folder of the link.
        if (type == u'h' && (climbs(target) || hasParentStep(target)))
            return std::nullopt;
        if (type == u'l') {
            // Must come before the join below, which would hide the leading slash: "a" with "/etc"
            // cleans to "a/etc".
            if (target.startsWith(u'/'))
                return std::nullopt;
            // A symbolic link is resolved from its own folder. For "a/lib/x", the target
            // "../../../b" becomes "../b" and is refused as climbing out.
            const QString folder = QFileInfo(name).path();
            const QString resolved = QDir::cleanPath(folder + u'/' + target);
            if (climbs(resolved))
                return std::nullopt;
            const QString top = name.section(u'/', 0, 0, QString::SectionSkipEmpty);
            // A link inside a folder must also stay under the same top folder. For "a/lib/x", the
            // target "../../b" resolves to "b" and is refused, while "../y" gives "a/y" and
            // passes. The slash keeps "ab" from passing as "a".
            if (name.contains(u'/') && resolved != top && !resolved.startsWith(top + u'/'))
                return std::nullopt;
        }
        names << name;
    }
    return names;
}

// Only programs under the binary folder get the library path; others get an empty map. Both paths
// are cleaned first, so "/data/bin/" and "/data/bin/../bin/nginx" still match, but symbolic links
// are not resolved.
QMap<QString, QString> BinaryDownloadManager::libraryEnvironment(const QString &binDir,
                                                                 const QString &program)
{
    const QString bin = QDir::cleanPath(binDir);
    if (!QDir::cleanPath(program).startsWith(bin + u'/'))
        return {};
    return {{u"LD_LIBRARY_PATH"_s, bin + u"/lib"_s}};
}
