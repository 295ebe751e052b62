// SPDX-License-Identifier: GPL-3.0-or-later
// The single-program installs of BinaryDownloadManager: Typesense, cloudflared and Composer.
#include "core/binarymanager.h"
#include "core/filelogger.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/filedigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Installs three programs into the bin folder: a pinned Typesense archive, the latest cloudflared
// release, and Composer with a shell wrapper. The course is the same for each: find the expected
// SHA-256, download to a temporary name, compare the digest, then swap the new file over the old
// program. Progress and outcome go through setState under the tool's key. Typesense also throws
// its failures and lets later callers wait for a running install, while cloudflared and Composer
// report theirs through the failed state. The coroutines hold a QPointer to the manager and leave
// after a wait when it is gone.
constexpr int toolRequestTimeoutMs = 60'000;
constexpr qint64 minimumComposerBytes = 1'000'001;

// Part of both the archive name and the release path, so a new version looks up another key in the
// digest table and needs a digest of its own.
const QString typesenseVersion = u"30.2"_s;

// Published SHA-256 digests of the pinned Typesense archives, by archive name. An archive missing
// here is refused unless a digest is configured: the server binary runs with the user's data.
const QMap<QString, QString> &pinnedTypesenseDigests()
{
    static const QMap<QString, QString> table;
    return table;
}

const QFile::Permissions mode0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Maps Qt's CPU name to the suffix used in the release file names: arm64 stays arm64, and any
// other value, such as x86_64, becomes amd64.
QString linuxArchitecture()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    return cpu == u"arm64" ? u"arm64"_s : u"amd64"_s;
}

QByteArray userAgent()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(CALVORA_VERSION);
    return "Calvora-Linux/" + version.toUtf8();
}

// Accepts both letter cases, since digests are later compared without regard to case. An empty
// text fails, which is how a digest that was not found is caught.
bool isSha256Hex(const QString &text)
{
    static const QRegularExpression hex(u"^[0-9a-fA-F]{64}$"_s);
    return hex.match(text).hasMatch();
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Replaces `target` with `source` in one step: the old program stays usable until the new one is
// complete and executable, and a failed swap leaves it untouched.
void swapIntoPlace(const QString &source, const QString &target)
{
    // Permissions come first: after the rename the file is live under its final name, and a start
    // at that moment would fail without the execute bits.
    if (!QFile::setPermissions(source, mode0755))
        throw BinaryDownloadError(
            0, u"Could not make "_s + QFileInfo(target).fileName() + u" executable."_s);
    // std::rename replaces an existing target on Linux, whereas QFile::rename refuses to. Source
    // and target must lie on the same file system; the callers here keep both under m_binDir.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData())
        != 0)
        throw BinaryDownloadError(
            0, u"Could not move "_s + QFileInfo(target).fileName() + u" into place."_s);
}

QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Reads only the asset list of a release. One malformed asset rejects the whole answer, so a
// caller gets either the complete list or nothing; an empty list is a valid result.
std::optional<GitHubReleaseResponse> GitHubReleaseResponse::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue assets = document.object().value(u"assets"_s);
    if (!assets.isArray())
        return std::nullopt;
    GitHubReleaseResponse release;
    for (const QJsonValue &value : assets.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue name = object.value(u"name"_s);
        const QJsonValue digest = object.value(u"digest"_s);
        const QJsonValue url = object.value(u"browser_download_url"_s);
        if (!name.isString() || !url.isString())
            return std::nullopt;
        // A missing or null digest is allowed, because the caller decides whether it needs one;
        // another type, such as a number, makes the whole answer unreadable.
        if (!digest.isUndefined() && !digest.isNull() && !digest.isString())
            return std::nullopt;
        const QUrl parsed(url.toString(), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty())
            return std::nullopt;
        GitHubReleaseAsset asset {name.toString(), parsed, std::nullopt};
        if (digest.isString())
            asset.digest = digest.toString();
        release.assets.append(asset);
    }
    return release;
}

// On x86_64 this gives typesense-server-30.2-linux-amd64.tar.gz. The text serves both as the file
// name in the download address and as the key in pinnedTypesenseDigests.
QString BinaryDownloadManager::typesenseArchiveName()
{
    return u"typesense-server-"_s + typesenseVersion + u"-linux-"_s + linuxArchitecture()
        + u".tar.gz"_s;
}

QString BinaryDownloadManager::cloudflaredAssetName()
{
    return u"cloudflared-linux-"_s + linuxArchitecture();
}

// The script resolves its own folder and runs the composer.phar beside it, so the two files must
// stay together. It takes the first executable PHP in order: php8.4, php8.3 and php8.2 next to it,
// the same versions in /usr/bin, then whatever PATH offers. The -n test skips an empty answer from
// command -v. exec replaces the shell, so PHP's exit code reaches the caller, and the quoted "$@"
// keeps arguments with blanks whole. When no candidate fits, the last line lets the shell report
// the missing php.
QByteArray BinaryDownloadManager::composerWrapperScript()
{
    return "#!/bin/sh\n"
           "SCRIPT_DIR=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\n"
           "PHAR_FILE=\"$SCRIPT_DIR/composer.phar\"\n"
           "\n"
           "# Prefer active Calvora or system PHP 8.x runtime\n"
           "for PHP_CANDIDATE in \"$SCRIPT_DIR/php8.4/bin/php\" \"$SCRIPT_DIR/php8.3/bin/php\" "
           "\"$SCRIPT_DIR/php8.2/bin/php\" \"/usr/bin/php8.4\" \"/usr/bin/php8.3\" "
           "\"/usr/bin/php8.2\" \"$(command -v php 2>/dev/null)\"; do\n"
           "    if [ -n \"$PHP_CANDIDATE\" ] && [ -x \"$PHP_CANDIDATE\" ]; then\n"
           "        exec \"$PHP_CANDIDATE\" \"$PHAR_FILE\" \"$@\"\n"
           "    fi\n"
           "done\n"
           "\n"
           "exec php \"$PHAR_FILE\" \"$@\"";
}

// Any name containing typesense takes the Typesense path, whose failures already arrive as
// exceptions. For other names the outcome is read from the state after installBottle, and a failed
// one is turned into an exception here.
QCoro::Task<void> BinaryDownloadManager::downloadAndInstall(QString name)
{
    if (name.contains(u"typesense"_s)) {
        co_await installTypesense();
        co_return;
    }
    const QPointer<BinaryDownloadManager> self(this);
    co_await installBottle(name);
    if (!self)
        co_return;
    const DownloadState outcome = state(name);
    if (outcome.is(DownloadState::Kind::failed))
        throw BinaryDownloadError(1, outcome.message());
}

// Lets one Typesense install run at a time. A caller arriving during a run waits for it and takes
// over its result: a failed state becomes an exception, otherwise the call returns without
// downloading again.
QCoro::Task<void> BinaryDownloadManager::installTypesense()
{
    const QString key = u"typesense"_s;
    const QPointer<BinaryDownloadManager> self(this);
    QCoro::Task<bool> running = awaitRunningInstall(key);
    if (co_await std::move(running)) {
        if (!self)
            co_return;
        const DownloadState outcome = state(key);
        if (outcome.is(DownloadState::Kind::failed))
            throw BinaryDownloadError(0, outcome.message());
        co_return;
    }
    m_installing.insert(key);
    // The failure is held back until the key is released and installFinished is emitted. Throwing
    // straight out would leave the key in m_installing and skip the signal.
    std::exception_ptr failure;
    try {
        co_await runTypesenseInstall();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_installing.remove(key);
    Q_EMIT installFinished(key);
    if (failure)
        std::rethrow_exception(failure);
}

// Call it only through installTypesense: the file names used here are fixed, so two runs at once
// would overwrite each other's files. The state moves from preparing through downloading and
// extracting to completed or failed.
QCoro::Task<void> BinaryDownloadManager::runTypesenseInstall()
{
    const QString key = u"typesense"_s;
    const QString archiveName = typesenseArchiveName();
    const QString archive = m_binDir + u"/typesense.tar.gz"_s;
    const QString partial = archive + u".download"_s;
    const QString extracted = m_binDir + u"/typesense_extracted"_s;
    // Checked after every wait: the manager may be destroyed meanwhile, its transfers with it.
    const QPointer<BinaryDownloadManager> self(this);
    setState(key, DownloadState::preparing());
    try {
        // A configured digest wins over the table. An archive unknown to the table gives an empty
        // text, which fails the format check, so the install stops with code 12 before anything is
        // downloaded.
        const QString expected = m_typesenseDigest.isEmpty()
            ? pinnedTypesenseDigests().value(archiveName)
            : m_typesenseDigest;
        if (!isSha256Hex(expected))
            throw BinaryDownloadError(12,
                                      u"No pinned SHA-256 digest for "_s + archiveName
                                          + u"; Typesense cannot be verified."_s);
        QUrl url = m_typesenseBase;
        url.setPath(url.path() + u"/releases/"_s + typesenseVersion + u'/' + archiveName);
        setState(key, DownloadState::downloading(0.0, u"Starting Typesense download..."_s));
        QDir().mkpath(m_binDir);
        // Clears what an earlier run may have left, because the QFile::rename below refuses to
        // replace an existing file.
        QFile::remove(archive);
        const auto onProgress = [this, key](double fraction, const QString &label) {
            setState(key, DownloadState::downloading(fraction, label));
            logDebug(u"Downloading Typesense: "_s + label
                     + u" (%1%)"_s.arg(qint64(std::trunc(fraction * 100.0))));
        };
        try {
            QCoro::Task<void> transfer = m_downloader.download(
                url, partial, NoTotalPolicy::silent, onProgress,
                HttpHeaders {{"User-Agent", userAgent()}}, toolRequestTimeoutMs);
            co_await std::move(transfer);
        } catch (const DownloadError &error) {
            // An error without an HTTP status keeps its own message. One with a status, for
            // example 404, is reworded and carries that status as its code.
            if (error.httpStatus() == 0)
                throw;
            throw BinaryDownloadError(error.httpStatus(), u"Typesense download failed."_s);
        }
        if (!self)
            co_return;
        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(partial);
        if (!self)
            co_return;
        // A file that could not be hashed counts as a mismatch. Only a file that passes gets the
        // archive name; until then it keeps the .download suffix.
        if (!digest || digest->compare(expected, Qt::CaseInsensitive) != 0) {
            QFile::remove(partial);
            throw BinaryDownloadError(10, u"SHA-256 verification failed for Typesense."_s);
        }
        if (!QFile::rename(partial, archive)) {
            QFile::remove(partial);
            throw BinaryDownloadError(0, u"Could not move the Typesense archive into place."_s);
        }

        setState(key, DownloadState::extracting());
        // A folder left by an earlier run could still hold a typesense-server, which the isFile
        // check below would take for the new one.
        QDir(extracted).removeRecursively();
        if (!QDir().mkpath(extracted))
            throw BinaryDownloadError(0, u"Could not create the folder "_s + extracted);
        // The archive is examined before extractArchive writes anything from it; a refusal has the
        // same code 8 as a failed unpacking.
        const bool safe = co_await isArchiveSafe(archive);
        if (!self)
            co_return;
        if (!safe)
            throw BinaryDownloadError(8, u"Typesense archive extraction failed."_s);
        const ProcessResult tar = co_await extractArchive(archive, extracted);
        if (!self)
            co_return;
        if (tar.exitCode != 0) {
            const QString message = tar.stdErr.trimmed();
            throw BinaryDownloadError(
                8, message.isEmpty() ? u"Typesense archive extraction failed."_s : message);
        }
        QFile::remove(archive);

        const QString program = extracted + u"/typesense-server"_s;
        // Unpacking can succeed on an archive with another layout, so the program must be found at
        // the top of the folder under this exact name.
        if (!QFileInfo(program).isFile())
            throw BinaryDownloadError(2, u"typesense-server binary not found in archive"_s);
        swapIntoPlace(program, m_binDir + u"/typesense-server"_s);
        QDir(extracted).removeRecursively();
        logDebug(u"✅ Successfully installed Typesense!"_s);
        setState(key, DownloadState::completed());
    } catch (const std::exception &error) {
        // Nothing half-done stays in bin; the installed program, if any, is untouched.
        QFile::remove(partial);
        QFile::remove(archive);
        QDir(extracted).removeRecursively();
        if (!self)
            co_return;
        const QString message = messageOf(error);
        logDebug(u"❌ Failed to install Typesense: "_s + message);
        setState(key, DownloadState::failed(message));
        // Thrown on to installTypesense, which releases the key before its own caller sees the
        // error.
        throw;
    }
}

// Takes the address and digest from the latest GitHub release, so no version is fixed here. A
// failure is not thrown on but ends in the failed state, so a caller learns the outcome from the
// state of this key.
QCoro::Task<void> BinaryDownloadManager::installCloudflared()
{
    const QString key = u"cloudflared"_s;
    const QString partial = m_binDir + u"/cloudflared.download-"_s + newUuid();
    const QPointer<BinaryDownloadManager> self(this);
    setState(key, DownloadState::preparing());
    try {
        const QString wanted = cloudflaredAssetName();
        QUrl releaseUrl = m_githubApiBase;
        releaseUrl.setPath(releaseUrl.path() + u"/repos/cloudflare/cloudflared/releases/latest"_s);
        QCoro::Task<HttpResponse> request
            = m_downloader.get(releaseUrl, HttpHeaders {{"Accept", "application/vnd.github+json"}});
        const HttpResponse response = co_await std::move(request);
        if (!self)
            co_return;
        if (response.status != 200)
            throw BinaryDownloadError(1, u"Could not load trusted cloudflared release metadata."_s);
        const std::optional<GitHubReleaseResponse> release
            = GitHubReleaseResponse::decode(response.body);
        if (!release)
            throw BinaryDownloadError(0, u"The cloudflared release metadata could not be read."_s);

        QString expected;
        QUrl assetUrl;
        for (const GitHubReleaseAsset &asset : release->assets) {
            if (asset.name != wanted)
                continue;
            // A usable digest is the prefix sha256: followed by 64 characters, 7 + 64 = 71 in all;
            // mid(7) then cuts the prefix off.
            const QString digest = asset.digest.value_or(QString()).toLower();
            if (digest.size() == 71 && digest.startsWith(u"sha256:"_s)) {
                expected = digest.mid(7);
                assetUrl = asset.browserDownloadURL;
            }
            // The search ends at the first asset with the wanted name even if its digest is
            // unusable, and expected then stays empty.
            break;
        }
        // Covers both a release without the wanted asset and an asset without a usable digest; in
        // either case nothing is downloaded.
        if (expected.isEmpty())
            throw BinaryDownloadError(
                2, u"The cloudflared release does not publish a SHA-256 digest."_s);

        setState(key, DownloadState::downloading(0.0, u"Starting..."_s));
        QDir().mkpath(m_binDir);
        const auto onProgress = [this, key](double fraction, const QString &label) {
            setState(key, DownloadState::downloading(fraction, label));
        };
        try {
            QCoro::Task<void> transfer = m_downloader.download(
                assetUrl, partial, NoTotalPolicy::silent, onProgress, {}, toolRequestTimeoutMs);
            co_await std::move(transfer);
        } catch (const DownloadError &error) {
            if (error.httpStatus() == 0)
                throw;
            throw BinaryDownloadError(11, u"cloudflared download failed."_s);
        }
        if (!self)
            co_return;
        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(partial);
        if (!self)
            co_return;
        if (!digest || digest->compare(expected, Qt::CaseInsensitive) != 0)
            throw BinaryDownloadError(3, u"cloudflared checksum verification failed."_s);

        // The Linux release is the program itself: nothing to unpack, only to put in place.
        setState(key, DownloadState::extracting());
        swapIntoPlace(partial, m_binDir + u"/cloudflared"_s);
        setState(key, DownloadState::completed());
    } catch (const std::exception &error) {
        QFile::remove(partial);
        if (!self)
            co_return;
        setState(key, DownloadState::failed(messageOf(error)));
    }
}

QCoro::Task<void> BinaryDownloadManager::downloadAndInstallComposer()
{
    const QString key = u"composer"_s;
    // An executable Composer that is already there ends the call at once, so this method installs
    // but does not update. A file found without the execute bit does not count, and the install
    // goes ahead.
    if (const std::optional<QString> found = m_binaries.composerPath()) {
        const QFileInfo info(*found);
        if (info.isFile() && info.isExecutable()) {
            setState(key, DownloadState::completed());
            co_return;
        }
    }
    logDebug(u"🚀 Starting downloadAndInstallComposer..."_s);
    const QPointer<BinaryDownloadManager> self(this);
    setState(key, DownloadState::preparing());

    const QString phar = m_binDir + u"/composer.phar"_s;
    const QString temporary = m_binDir + u"/composer.phar.tmp-"_s + newUuid();
    const QString wrapper = m_binDir + u"/composer"_s;
    const QString wrapperTemporary = wrapper + u".tmp-"_s + newUuid();
    QDir().mkpath(m_binDir);
    try {
        QUrl checksumUrl = m_composerBase;
        checksumUrl.setPath(checksumUrl.path() + u"/download/latest-stable/composer.phar.sha256"_s);
        QString expected;
        // A failed request and a status other than 200 both leave expected empty, so they end in
        // the same error with code 5 below.
        try {
            QCoro::Task<HttpResponse> request = m_downloader.get(checksumUrl);
            const HttpResponse checksum = co_await std::move(request);
            // "digest" or "digest  composer.phar": the first word is the digest.
            if (checksum.status == 200)
                expected
                    = QString::fromUtf8(checksum.body)
                          .section(QRegularExpression(u"\\s+"_s), 0, 0, QString::SectionSkipEmpty);
        } catch (const DownloadError &) { }
        if (!self)
            co_return;
        // An unverified PHAR would run with the user's rights in every project.
        if (!isSha256Hex(expected))
            throw BinaryDownloadError(5, u"Composer SHA-256 digest could not be read."_s);

        setState(key, DownloadState::downloading(0.0, u"Starting Composer download..."_s));
        // Tried in order, both on m_composerBase and both held to the same digest. A transfer,
        // size or digest failure on the first path moves on to the second.
        const QStringList mirrors
            = {u"/composer-stable.phar"_s, u"/download/latest-stable/composer.phar"_s};
        std::optional<QString> lastError;
        bool downloaded = false;
        for (const QString &path : mirrors) {
            QUrl url = m_composerBase;
            url.setPath(url.path() + path);
            try {
                const auto onProgress = [this, key](double fraction, const QString &label) {
                    setState(key, DownloadState::downloading(fraction, label));
                };
                try {
                    QCoro::Task<void> transfer = m_downloader.download(
                        url, temporary, NoTotalPolicy::silent, onProgress,
                        HttpHeaders {{"User-Agent", userAgent()}}, toolRequestTimeoutMs);
                    co_await std::move(transfer);
                } catch (const DownloadError &error) {
                    if (error.httpStatus() == 0)
                        throw;
                    throw BinaryDownloadError(error.httpStatus(),
                                              u"Composer download HTTP failed."_s);
                }
                if (!self)
                    co_return;
                const qint64 size = QFileInfo(temporary).size();
                // Comes before hashing so that a short reply, such as an error page, is reported
                // with its size. 1,000,000 bytes is refused and 1,000,001 goes on to the digest; a
                // missing file has size 0 and fails here too.
                if (size < minimumComposerBytes)
                    throw BinaryDownloadError(
                        2, u"Downloaded Composer payload is too small (%1 bytes)."_s.arg(size));
                const std::optional<QString> digest
                    = co_await FileDigest::sha256OfFileAsync(temporary);
                if (!self)
                    co_return;
                if (!digest || digest->compare(expected, Qt::CaseInsensitive) != 0)
                    throw BinaryDownloadError(4, u"Composer SHA-256 integrity mismatch."_s);
                downloaded = true;
                break;
            } catch (const std::exception &error) {
                // Cleared before the next mirror writes to the same temporary name.
                QFile::remove(temporary);
                if (!self)
                    co_return;
                logDebug(u"Composer download from "_s + url.toString() + u" failed: "_s
                         + messageOf(error));
                // Overwritten by each failure, so the final message is that of the last mirror
                // tried.
                lastError = messageOf(error);
            }
        }
        if (!downloaded || !QFileInfo::exists(temporary)) {
            if (lastError)
                throw BinaryDownloadError(0, *lastError);
            throw BinaryDownloadError(3, u"Could not download Composer from official mirrors."_s);
        }

        // The PHAR goes first because the wrapper runs the composer.phar beside it. In the other
        // order, a failure between the two swaps of a first install would leave a wrapper with
        // nothing to run.
        swapIntoPlace(temporary, phar);
        QFile script(wrapperTemporary);
        const QByteArray text = composerWrapperScript();
        // flush belongs to the test because write may only fill Qt's buffer, and a full disk can
        // show up as late as the flush. A truncated script must not reach the swap.
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || script.write(text) != text.size() || !script.flush())
            throw BinaryDownloadError(0, u"Could not write the composer script."_s);
        script.close();
        swapIntoPlace(wrapperTemporary, wrapper);
        logDebug(u"✅ Successfully installed Composer into "_s + phar);
        setState(key, DownloadState::completed());
    } catch (const std::exception &error) {
        QFile::remove(temporary);
        QFile::remove(wrapperTemporary);
        if (!self)
            co_return;
        const QString message = messageOf(error);
        logDebug(u"❌ Failed to install Composer: "_s + message);
        setState(key, DownloadState::failed(message));
    }
}
