// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/updatemanager.h"

#include "core/configstore.h"
#include "core/folderlock.h"
#include "core/mainthread.h"
#include "core/notificationmanager.h"
#include "core/signalwait.h"
#include "provisioning/filedigest.h"
#include "updates/updatefeed.h"
#include "updates/updateinstaller.h"
#include "updates/transferwatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QUuid>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

namespace {

// Checks a release feed, downloads and proves an archive, swaps it in for the running install
// folder, and can put the previous one back. A check stores the accepted release in members, and
// the installation acts only on what that check left there. The coroutines resume after the object
// may be gone, so they test a guarded pointer before touching members again. File work goes
// through UpdateInstaller, with a folder lock held meanwhile. Failures inside the operations' try
// blocks are caught there and end up as the published error text, and the setters signal only real
// changes.
UpdateError feedError(const char *message)
{
    return UpdateError(UpdateError::Kind::invalidFeed, QString::fromUtf8(message));
}

// A SHA-256 digest is 32 bytes, written as two hexadecimal digits each, hence 64 characters. Both
// letter cases pass, so whoever compares the digest later must ignore case.
bool isHexDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    // The ranges are spelled out in ASCII because QChar's own digit test also accepts the digits
    // of other scripts.
    for (const QChar c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

UpdaterOptions UpdaterOptions::fromBuild()
{
    UpdaterOptions options;
    // Both empty unless the build was given them.
    if (const QString feed = QString::fromUtf8(calvoraUpdateFeedUrl); !feed.isEmpty())
        options.feedURL = QUrl(feed);
    // With no key the PEM is empty, teamIdentifier() then returns an empty text, and hasFeed() is
    // false.
    options.publicKeyPem = QByteArray(calvoraUpdatePublicKey);
    // The executable lies in bin/ of a self-contained install folder.
    options.installFolder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    options.updatesFolder = ConfigStore::shared().appSupportDir() + QStringLiteral("/updates");
    options.currentVersion = UpdateManager::currentAppVersion();
    options.notify = [](const QString &title, const QString &body) {
        NotificationManager::shared().send(title, body);
    };
    // The process quits only when the new program really started; otherwise this one keeps
    // running, so the user is not left without any.
    options.relaunch = [](const QString &executable) {
        if (QProcess::startDetached(executable, {}))
            QCoreApplication::quit();
    };
    return options;
}

UpdateManager::UpdateManager(QObject *parent)
    : UpdateManager(UpdaterOptions::fromBuild(), parent)
{
}

// Sweeping leftovers comes before looking for a rollback copy. The fields are set directly,
// without stateChanged, since nobody can be connected to an object still being constructed.
UpdateManager::UpdateManager(UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The version must be filled in: checks compare against it and the rollback folder is named
    // after it.
    if (m_options.currentVersion.isEmpty())
        m_options.currentVersion = currentAppVersion();
    // Setting a certificate list replaces the default one, so the system's authorities are joined
    // in here; with the extra ones alone, ordinary servers would be refused.
    if (!m_options.extraCertificates.isEmpty())
        m_authorities = QSslConfiguration::systemCaCertificates() + m_options.extraCertificates;
    if (!m_options.updatesFolder.isEmpty()) {
        UpdateInstaller::removeLeftovers(m_options.updatesFolder, m_options.installFolder);
        m_latestRollback = latestRollbackCopy();
        m_rollbackAvailable = m_latestRollback.has_value();
    }
}

// A function-local static is built once even when first calls race. That first call also runs the
// constructor's sweep of leftovers.
UpdateManager &UpdateManager::shared()
{
    static UpdateManager *const instance = adoptedByMainThread(new UpdateManager());
    return *instance;
}

QString UpdateManager::noUpdaterMessage()
{
    return QStringLiteral("This build has no signed update feed.");
}

// Both halves are needed: a default QUrl is invalid, and a key that cannot be decoded yields an
// empty team identifier.
bool UpdateManager::hasFeed() const
{
    return m_options.feedURL.isValid() && !teamIdentifier(m_options.publicKeyPem).isEmpty();
}

// Takes the Base64 text between the two PEM markers, decodes it to DER and hashes that, so line
// breaks or text around the markers do not change the identifier.
QString UpdateManager::teamIdentifier(const QByteArray &publicKeyPem)
{
    static const QByteArray begin = QByteArrayLiteral("-----BEGIN PUBLIC KEY-----");
    static const QByteArray end = QByteArrayLiteral("-----END PUBLIC KEY-----");
    const qsizetype from = publicKeyPem.indexOf(begin);
    const qsizetype to = publicKeyPem.indexOf(end);
    // Refuses a missing marker, as well as an end marker that comes before the begin marker.
    if (from < 0 || to < from)
        return {};
    const QByteArray body = publicKeyPem.mid(from + begin.size(), to - from - begin.size());
    // The strict decoder rejects white space, so line breaks are first turned into single spaces
    // and then removed. Any other stray character makes the whole key invalid instead of being
    // skipped.
    const auto der = QByteArray::fromBase64Encoding(body.simplified().replace(' ', QByteArray()),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.isEmpty())
        return {};
    // Ten of the 64 hexadecimal digits are kept, in upper case. The manifest's team identifier is
    // compared with case, so it must be written the same way.
    return QString::fromLatin1(
        QCryptographicHash::hash(der.decoded, QCryptographicHash::Sha256).toHex().left(10).toUpper());
}

// The rules run in a fixed order and the first broken one decides the message. With a version of
// "1.4.0-beta" and a plain HTTP address, only the version is reported.
std::optional<QString> UpdateManager::brokenRule(const AppRelease &release) const
{
    if (!parseVersion(release.version))
        return QStringLiteral("The release version must be a numeric version such as 1.4.0.");
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(release.downloadURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !release.archiveSHA256
        || !isHexDigest(*release.archiveSHA256))
        return QStringLiteral("A SHA-256 artifact checksum is required.");
    if (url.scheme() != u"https")
        return QStringLiteral("The artifact URL must use HTTPS.");
    // Only the install folder's ZIP exists on this system.
    if (!url.path().toLower().endsWith(u".zip"))
        return QStringLiteral("The artifact must be a ZIP archive.");
    // Both manifest fields are optional values, and an absent one never equals a present text, so
    // leaving either out of the manifest also refuses the release.
    if (release.bundleIdentifier != m_options.bundleIdentifier
        || release.teamIdentifier != teamIdentifier(m_options.publicKeyPem))
        return QStringLiteral("The signing identity metadata does not match Calvora.");
    return std::nullopt;
}

// Used for the manifest, the archive and the signature alike, so all three follow the same
// redirect and certificate rules.
QNetworkRequest UpdateManager::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Every hop must stay on HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Without extra authorities the default configuration looks the system's up as it needs
    // them; a configuration given a list of its own trusts that list alone.
    if (!m_authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_authorities);
        request.setSslConfiguration(tls);
    }
    return request;
}

// Waits for the whole reply and then sorts the outcome from the most specific cause to the least:
// too large, stalled, no answer, wrong status. An aborted transfer also carries a generic network
// error, so checking that one first would hide the real reason.
QCoro::Task<QByteArray> UpdateManager::fetchManifest()
{
    QNetworkRequest request = this->request(m_options.feedURL);
    request.setRawHeader("Accept", "application/json");

    QNetworkReply *reply = m_network.get(request);
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > maxManifestBytes && !tooLarge) {
            // The flag is set before abort(), because abort() makes the reply emit finished, the
            // very signal the coroutine waits for.
            tooLarge = true;
            reply->abort();
        }
    });
    const TransferWatch watch(reply, m_options.manifestStallTimeout, m_options.leastBytesPerSecond);
    // The reply goes unfinished only with the manager, whose caller then touches nothing.
    if (!reply->isFinished() && !co_await SignalWait(reply, &QNetworkReply::finished))
        throw std::runtime_error("The update check was cancelled.");
    // The object is deleted only once control returns to the event loop, so the reads below still
    // work. A co_await added after this line could leave the reply dangling.
    reply->deleteLater();
    if (tooLarge)
        throw feedError("The release manifest is unexpectedly large.");
    if (const std::optional<QString> reason = watch.failure(QStringLiteral("The update check")))
        throw std::runtime_error(reason->toStdString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer arrived, as with a failed name lookup or TLS handshake;
    // the network's own text then says more than a remark about the response.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw std::runtime_error(reply->errorString().toStdString());
    if (status != 200)
        throw feedError("The update server returned an unexpected response.");
    const QByteArray body = reply->readAll();
    // Measures the body actually read, so the limit does not rest on the progress signals alone.
    if (body.size() > maxManifestBytes)
        throw feedError("The release manifest is unexpectedly large.");
    co_return body;
}

// Runs in sequence: fetch, decode, check the rules, compare versions. An exception at any step
// skips the rest and becomes the published error.
QCoro::Task<void> UpdateManager::checkForUpdates()
{
    // Becomes null when the manager is destroyed, which can happen during a co_await; members may
    // be used after one only if this is still set.
    QPointer<UpdateManager> self(this);
    setChecking(true);
    setCheckError(std::nullopt);
    setStatusMessage(QStringLiteral("Checking for signed updates…"));
    try {
        if (!hasFeed())
            throw std::runtime_error(noUpdaterMessage().toStdString());
        const QByteArray body = co_await fetchManifest();
        if (!self)
            co_return;
        QString decodeError;
        const std::optional<AppRelease> release = AppRelease::decode(body, &decodeError);
        if (!release)
            throw std::runtime_error(decodeError.toStdString());
        if (const std::optional<QString> rule = brokenRule(*release))
            throw UpdateError(UpdateError::Kind::invalidFeed, *rule);
        // Kept even when the release is not newer. The separate flag below is what allows an
        // installation, so the two must be set together.
        m_latestRelease = release;
        // Only a strictly newer version counts: with 1.4.0 running, 1.4.0 and 1.3.9 are up to date
        // and 1.4.1 is offered.
        m_updateAvailable = compareVersions(release->version, m_options.currentVersion);
        if (m_updateAvailable) {
            setStatusMessage(QStringLiteral("Version ") + release->version
                             + QStringLiteral(" is ready to install."));
            if (m_options.notify)
                m_options.notify(QStringLiteral("Calvora Update Available"),
                                 QStringLiteral("Version ") + release->version
                                     + QStringLiteral(" passed feed validation and is ready to install."));
        } else {
            setStatusMessage(QStringLiteral("Calvora is up to date."));
        }
    } catch (const std::exception &error) {
        // Destroying the manager also ends the wait with an exception, so the handler must check
        // before it writes to members.
        if (!self)
            co_return;
        setCheckError(QString::fromUtf8(error.what()));
        setStatusMessage(QStringLiteral("Update check failed"));
        // Withdraws an earlier offer: the release of a previous check stays stored but can no
        // longer be installed.
        m_updateAvailable = false;
    }
    setChecking(false);
    // The release and the availability flag have no setters that signal, so this announces their
    // final values.
    Q_EMIT stateChanged();
}

// The address and file name are taken by value because a coroutine outlives the call's
// temporaries; references would dangle after the first suspension.
QCoro::Task<void> UpdateManager::download(QUrl url, QString file, qint64 maxBytes)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(out.errorString().toStdString());
    QNetworkReply *reply = m_network.get(request(url));
    // The size is held to as the bytes arrive: a feed must not fill the disk before the digest
    // can be checked.
    bool tooLarge = false;
    qint64 received = 0;
    // Runs for each arrival and once more after the end. It captures locals of the coroutine by
    // reference, and the connection lives no longer than the reply.
    const auto keep = [reply, &out, &tooLarge, &received, maxBytes]() {
        if (tooLarge)
            return;
        const QByteArray bytes = reply->readAll();
        received += bytes.size();
        // Exactly the limit is accepted: with 4096 allowed, 4096 bytes pass and 4097 abort. The
        // chunk that crosses the limit is not written.
        if (received > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        out.write(bytes);
    };
    connect(reply, &QNetworkReply::readyRead, reply, keep);
    const TransferWatch watch(reply, m_options.downloadStallTimeout, m_options.leastBytesPerSecond);
    if (!reply->isFinished() && !co_await SignalWait(reply, &QNetworkReply::finished)) {
        out.remove();
        throw std::runtime_error("The download was cancelled.");
    }
    reply->deleteLater();
    // An aborted reply is closed: there is nothing left to read.
    if (!watch.failed())
        keep();
    if (tooLarge) {
        // QFile::remove() closes the file before deleting it, so the open handle needs no separate
        // step.
        out.remove();
        throw UpdateError(UpdateError::Kind::invalidArtifact,
                          QStringLiteral("The download is larger than the release manifest says."));
    }
    if (const std::optional<QString> reason = watch.failure(QStringLiteral("The download"))) {
        out.remove();
        throw std::runtime_error(reason->toStdString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl finalUrl = reply->url();
    // A redirect to plain HTTP is left out here although it may carry no status, so that it is
    // reported below as a rejected artifact and not as a raw network error.
    if (reply->error() != QNetworkReply::NoError && status == 0
        && reply->error() != QNetworkReply::InsecureRedirectError)
        throw std::runtime_error(reply->errorString().toStdString());
    // Any 2xx status passes, but the address reached after redirects must still be HTTPS.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299
        || finalUrl.scheme().toLower() != u"https")
        throw UpdateError(UpdateError::Kind::invalidArtifact,
                          QStringLiteral("The download server rejected the artifact."));
    // QFile buffers its writes, so the last bytes may reach the disk only here. A full disk should
    // be reported as such, not later as a wrong checksum.
    if (!out.flush())
        throw std::runtime_error(out.errorString().toStdString());
}

// The order carries the trust: digest, then signature, then unpacking, then the swap. Each stage
// runs only when the one before it succeeded.
QCoro::Task<void> UpdateManager::downloadAndInstall()
{
    // Returns silently when nothing was accepted. The installing flag also keeps two runs from
    // writing to the same staging files.
    if (!m_latestRelease || !m_updateAvailable || m_isInstalling)
        co_return;
    // A copy, because another check may replace the stored release while this coroutine is
    // suspended.
    const AppRelease release = *m_latestRelease;
    const QUrl url(release.downloadURL, QUrl::StrictMode);
    if (!release.archiveSHA256 || !url.isValid()) {
        setCheckError(UpdateError(UpdateError::Kind::invalidFeed,
                                  QStringLiteral("The release has no verified artifact metadata."))
                          .description());
        co_return;
    }
    QPointer<UpdateManager> self(this);
    setInstalling(true);
    setCheckError(std::nullopt);
    setStatusMessage(QStringLiteral("Downloading Calvora ") + release.version + QStringLiteral("…"));
    const QString staging = m_options.updatesFolder + QStringLiteral("/staging");
    // Held to the end: what this run leaves behind is only swept once it is gone.
    std::optional<FolderLock> busy;
    try {
        if (!hasFeed())
            throw std::runtime_error(noUpdaterMessage().toStdString());
        // Creating the staging folder also creates the updates folder above it, which the lock on
        // the next step needs.
        if (!QDir().mkpath(staging))
            throw std::runtime_error(QStringLiteral("Could not create %1.").arg(staging).toStdString());
        busy.emplace(m_options.updatesFolder);
        const QString archive = staging + QStringLiteral("/Calvora-") + release.version + QStringLiteral(".zip");
        const QString partial = archive + QStringLiteral(".part");
        const QString signatureFile = archive + QStringLiteral(".sig");
        // Without a size in the manifest the limit is 2^30 bytes, that is 1,073,741,824.
        co_await download(url, partial, release.archiveSize.value_or(maxArtifactBytes));
        if (!self)
            co_return;
        const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(partial);
        if (!self)
            co_return;
        // A file that could not be hashed counts as a mismatch with an empty actual digest. Case
        // is ignored because the manifest may use either.
        if (!digest || digest->compare(*release.archiveSHA256, Qt::CaseInsensitive) != 0)
            throw UpdateError::checksumMismatch(*release.archiveSHA256, digest.value_or(QString()));
        co_await download(QUrl(release.downloadURL + QStringLiteral(".sig")), signatureFile,
                          maxSignatureBytes);
        if (!self)
            co_return;
        // QFile::rename() does not overwrite, so an archive left by an earlier attempt at the same
        // version would make it fail. The final name is given only after the digest matched.
        QFile::remove(archive);
        if (!QFile::rename(partial, archive))
            throw std::runtime_error(QStringLiteral("Could not move the download to %1.").arg(archive).toStdString());

        setStatusMessage(QStringLiteral("Verifying the release signature…"));
        // The worker gets copies and never the manager, which may be destroyed while the thread is
        // still running.
        const QByteArray key = m_options.publicKeyPem;
        const QString identifier = m_options.bundleIdentifier;
        const QString version = release.version;
        // The signature is proved before anything of the archive is listed or unpacked.
        // Exceptions do not cross the worker's thread: the outcome comes back as a value.
        QFuture<std::pair<QString, QString>> work = QtConcurrent::run(
            [archive, signatureFile, key, staging, version, identifier]() -> std::pair<QString, QString> {
                try {
                    QFile signature(signatureFile);
                    const QByteArray encoded =
                        signature.open(QIODevice::ReadOnly) ? signature.read(4096) : QByteArray();
                    // Trimming matters since a final newline would make the strict decoder fail.
                    // An Ed25519 signature has 64 bytes, which is 88 characters in Base64.
                    const auto decoded = QByteArray::fromBase64Encoding(
                        encoded.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
                    if (!decoded || !UpdateInstaller::verifySignature(archive, decoded.decoded, key))
                        throw UpdateError(UpdateError::Kind::signatureInvalid,
                                          QStringLiteral("The archive is not signed by the Calvora release key."));
                    return {UpdateInstaller::extract(archive, staging, version, identifier), QString()};
                } catch (const std::exception &error) {
                    return {QString(), QString::fromUtf8(error.what())};
                }
            });
        const std::pair<QString, QString> outcome = co_await work;
        if (!self)
            co_return;
        // An empty path marks failure, and the second value then holds the text. Throwing it again
        // here brings it to the handler on this side.
        if (outcome.first.isEmpty())
            throw std::runtime_error(outcome.second.toStdString());
        const QString &extracted = outcome.first;
        if (!self)
            co_return;
        m_stagedInstall = extracted;
        setStatusMessage(QStringLiteral("Verified ") + version
                         + QStringLiteral(". Installing with rollback protection…"));
        // This call does not suspend, so the manager checked above stays valid through the
        // installation and the lines after it.
        install(extracted, version);
        setStatusMessage(QStringLiteral("Updated to ") + version);
        m_updateAvailable = false;
        if (m_options.notify)
            m_options.notify(QStringLiteral("Calvora Updated"),
                             QStringLiteral("Version ") + version + QStringLiteral(" was installed successfully."));
        if (m_options.relaunch)
            m_options.relaunch(m_options.installFolder + QStringLiteral("/bin/Calvora"));
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        setCheckError(QString::fromUtf8(error.what()));
        setStatusMessage(QStringLiteral("Update failed — current installation was preserved"));
    }
    // Reached after success and failure alike; the early returns skip it only when the manager no
    // longer exists.
    setInstalling(false);
}

// First keeps a copy of the current folder with its digests, then prepares the new tree beside the
// installed one, and swaps last. Until the swap, the installed folder is only read.
void UpdateManager::install(const QString &extracted, const QString &version)
{
    const QString installed = m_options.installFolder;
    // The metadata file marks a real install folder; a program started from elsewhere is refused
    // before anything is copied.
    if (installed.isEmpty() || !QFileInfo::exists(installed + QStringLiteral("/share/calvora/release.json")))
        throw UpdateError(UpdateError::Kind::installationFailed,
                          QStringLiteral("Updates can only be applied to an installed Calvora folder."));
    // The new tree is created in the parent folder, so write access there is required as well.
    const QString parent = QFileInfo(installed).absolutePath();
    if (!QFileInfo(parent).isWritable() || !QFileInfo(installed).isWritable())
        throw UpdateError(UpdateError::Kind::installationFailed,
                          QStringLiteral("The installed app folder is not writable. Move Calvora "
                                         "to a folder of your own and retry."));

    // The seconds since 1970 keep copies of one version apart, as in 1.4.0-1700000000.
    const QString copyFolder = m_options.updatesFolder + QStringLiteral("/rollback/")
        + m_options.currentVersion + u'-' + QString::number(QDateTime::currentSecsSinceEpoch());
    if (!QDir().mkpath(copyFolder))
        throw std::runtime_error(QStringLiteral("Could not create %1.").arg(copyFolder).toStdString());
    const QString copy = copyFolder + QStringLiteral("/Calvora");
    UpdateInstaller::copyTree(installed, copy);
    {
        // The list lies beside the copied tree, not in it; otherwise it would change the very
        // digests it records.
        QFile list(copyFolder + QStringLiteral("/digests"));
        if (!list.open(QIODevice::WriteOnly) || list.write(UpdateInstaller::digestList(copy)) < 0)
            throw std::runtime_error(list.errorString().toStdString());
        list.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // Remembered only once the copy and its list are written, and before the swap.
    setRollbackCopy(copy);

    // A sibling of the installed folder, because the one-step exchange needs both on one file
    // system and the updates folder may be on another. The random part avoids clashes with earlier
    // attempts.
    const QString temporary = parent + QStringLiteral("/.Calvora-update-") + version + u'-'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    UpdateInstaller::copyTree(extracted, temporary);
    try {
        // Checks the copy that will actually be swapped in, so a fault in copying is caught while
        // the old folder is still in place.
        UpdateInstaller::verifyInstall(temporary, version, m_options.bundleIdentifier);
        UpdateInstaller::exchange(installed, temporary);
    } catch (...) {
        QDir(temporary).removeRecursively();
        throw;
    }
}

std::optional<QString> UpdateManager::latestRollbackCopy() const
{
    QFileInfoList entries = QDir(m_options.updatesFolder + QStringLiteral("/rollback"))
                                .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Not every file system records a creation time; the modification time stands in where it is
    // missing.
    const auto date = [](const QFileInfo &entry) {
        const QDateTime born = entry.birthTime();
        return born.isValid() ? born : entry.lastModified();
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&date](const QFileInfo &a, const QFileInfo &b) { return date(a) > date(b); });
    for (const QFileInfo &entry : entries) {
        // A folder without the tree inside is passed over and the next older one is tried, so an
        // installation stopped before copying does not hide a usable copy.
        const QString copy = entry.filePath() + QStringLiteral("/Calvora");
        if (QFileInfo::exists(copy))
            return copy;
    }
    return std::nullopt;
}

// Checks the kept copy's identity and digests before copying and swapping it in. It runs without
// suspending, so it needs no guarded pointer.
void UpdateManager::rollback()
{
    // Never swap the program while an installation is replacing it.
    if (m_isInstalling) {
        setCheckError(QStringLiteral("Rollback failed: an update is being installed."));
        return;
    }
    // The copy remembered by this process comes first; the store is searched only when there is
    // none.
    const std::optional<QString> source = m_latestRollback ? m_latestRollback : latestRollbackCopy();
    if (!source) {
        setCheckError(UpdateError(UpdateError::Kind::rollbackUnavailable).description());
        return;
    }
    const QString installed = m_options.installFolder;
    const QString temporary = QFileInfo(installed).absolutePath() + QStringLiteral("/.Calvora-rollback-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    try {
        const FolderLock busy(m_options.updatesFolder);
        // No version is demanded, since the copy is of an earlier one; the identity must still
        // match.
        UpdateInstaller::verifyInstall(*source, std::nullopt, m_options.bundleIdentifier);
        QFile list(QFileInfo(*source).absolutePath() + QStringLiteral("/digests"));
        // The list is computed afresh and compared byte for byte, so an added, missing or altered
        // file refuses the rollback, as does a list that cannot be opened.
        if (!list.open(QIODevice::ReadOnly) || list.readAll() != UpdateInstaller::digestList(*source))
            throw UpdateError(UpdateError::Kind::signatureInvalid,
                              QStringLiteral("The rollback copy was changed after it was made."));
        // Works on a second copy, because the exchange consumes the tree it is given and the
        // stored one should remain.
        UpdateInstaller::copyTree(*source, temporary);
        UpdateInstaller::exchange(installed, temporary);
    } catch (const std::exception &error) {
        setCheckError(QStringLiteral("Rollback failed: ") + QString::fromUtf8(error.what()));
        return;
    }
    // Only the published offer is cleared; the stored tree stays on disk, where the constructor
    // can find it at the next start.
    setRollbackCopy(std::nullopt);
    setStatusMessage(QStringLiteral("Rollback installed. Calvora will relaunch."));
    if (m_options.relaunch)
        m_options.relaunch(installed + QStringLiteral("/bin/Calvora"));
}

void UpdateManager::setRollbackCopy(const std::optional<QString> &copy)
{
    m_latestRollback = copy;
    // Listeners see only whether a copy exists, so replacing one path with another sends no
    // signal.
    if (m_rollbackAvailable != copy.has_value()) {
        m_rollbackAvailable = copy.has_value();
        Q_EMIT stateChanged();
    }
}

// The setters return early on an equal value, so stateChanged is not sent when nothing visible
// changed.
void UpdateManager::setInstalling(bool installing)
{
    if (m_isInstalling == installing)
        return;
    m_isInstalling = installing;
    Q_EMIT stateChanged();
}

void UpdateManager::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    Q_EMIT stateChanged();
}

void UpdateManager::setStatusMessage(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT stateChanged();
}

// Passing no value clears the error. A check clears it at its start, so the same failure twice in
// a row is still announced the second time.
void UpdateManager::setCheckError(const std::optional<QString> &error)
{
    if (m_checkError == error)
        return;
    m_checkError = error;
    Q_EMIT stateChanged();
}
