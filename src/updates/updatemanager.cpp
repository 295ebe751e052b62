// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/updatemanager.h"

#include "core/mainthread.h"
#include "core/notificationmanager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <QCoroSignal>

namespace {

UpdateError feedError(const char *message)
{
    return UpdateError(UpdateError::Kind::invalidFeed, QString::fromUtf8(message));
}

bool isHexDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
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
#ifdef CALVORA_UPDATE_FEED_URL
    options.feedURL = QUrl(QStringLiteral(CALVORA_UPDATE_FEED_URL));
#endif
#ifdef CALVORA_UPDATE_PUBLIC_KEY
    options.publicKeyPem = QByteArrayLiteral(CALVORA_UPDATE_PUBLIC_KEY);
#endif
    // The executable lies in bin/ of a self-contained install folder.
    options.installFolder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    options.updatesFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Calvora/updates");
    options.currentVersion = UpdateManager::currentAppVersion();
    options.notify = [](const QString &title, const QString &body) {
        NotificationManager::shared().send(title, body);
    };
    return options;
}

UpdateManager::UpdateManager(QObject *parent)
    : UpdateManager(UpdaterOptions::fromBuild(), parent)
{
}

UpdateManager::UpdateManager(UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.currentVersion.isEmpty())
        m_options.currentVersion = currentAppVersion();
}

UpdateManager &UpdateManager::shared()
{
    static UpdateManager *const instance = adoptedByMainThread(new UpdateManager());
    return *instance;
}

QString UpdateManager::noUpdaterMessage()
{
    return QStringLiteral("This build has no signed update feed.");
}

bool UpdateManager::hasFeed() const
{
    return m_options.feedURL.isValid() && !teamIdentifier(m_options.publicKeyPem).isEmpty();
}

QString UpdateManager::teamIdentifier(const QByteArray &publicKeyPem)
{
    static const QByteArray begin = QByteArrayLiteral("-----BEGIN PUBLIC KEY-----");
    static const QByteArray end = QByteArrayLiteral("-----END PUBLIC KEY-----");
    const qsizetype from = publicKeyPem.indexOf(begin);
    const qsizetype to = publicKeyPem.indexOf(end);
    if (from < 0 || to < from)
        return {};
    const QByteArray body = publicKeyPem.mid(from + begin.size(), to - from - begin.size());
    const auto der = QByteArray::fromBase64Encoding(body.simplified().replace(' ', QByteArray()),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.isEmpty())
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(der.decoded, QCryptographicHash::Sha256).toHex().left(10).toUpper());
}

std::optional<QString> UpdateManager::brokenRule(const AppRelease &release) const
{
    if (!parseVersion(release.version))
        return QStringLiteral("The release version must be a numeric version such as 1.4.0.");
    const QUrl url(release.downloadURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !release.archiveSHA256
        || !isHexDigest(*release.archiveSHA256))
        return QStringLiteral("A SHA-256 artifact checksum is required.");
    if (url.scheme() != u"https")
        return QStringLiteral("The artifact URL must use HTTPS.");
    // Only the install folder's ZIP exists on this system.
    if (!url.path().toLower().endsWith(u".zip"))
        return QStringLiteral("The artifact must be a ZIP archive.");
    if (release.bundleIdentifier != m_options.bundleIdentifier
        || release.teamIdentifier != teamIdentifier(m_options.publicKeyPem))
        return QStringLiteral("The signing identity metadata does not match Calvora.");
    return std::nullopt;
}

QCoro::Task<QByteArray> UpdateManager::fetchManifest()
{
    QNetworkRequest request(m_options.feedURL);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(15000);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Every hop must stay on HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_options.extraCertificates);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = m_network.get(request);
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > maxManifestBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    reply->deleteLater();
    if (tooLarge)
        throw feedError("The release manifest is unexpectedly large.");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw std::runtime_error(reply->errorString().toStdString());
    if (status != 200)
        throw feedError("The update server returned an unexpected response.");
    const QByteArray body = reply->readAll();
    if (body.size() > maxManifestBytes)
        throw feedError("The release manifest is unexpectedly large.");
    co_return body;
}

QCoro::Task<void> UpdateManager::checkForUpdates()
{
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
        m_latestRelease = release;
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
        if (!self)
            co_return;
        setCheckError(QString::fromUtf8(error.what()));
        setStatusMessage(QStringLiteral("Update check failed"));
        m_updateAvailable = false;
    }
    setChecking(false);
    Q_EMIT stateChanged();
}

QCoro::Task<void> UpdateManager::downloadAndInstall()
{
    if (!m_latestRelease || !m_updateAvailable || m_isInstalling)
        co_return;
    // Installing is not built on this system yet: nothing is downloaded or replaced.
    setCheckError(QStringLiteral("Update installation failed: ") + noUpdaterMessage());
    co_return;
}

void UpdateManager::rollback()
{
    // Never swap the program while an installation is replacing it.
    if (m_isInstalling)
        return;
    setCheckError(UpdateError(UpdateError::Kind::rollbackUnavailable).description());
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

void UpdateManager::setCheckError(const std::optional<QString> &error)
{
    if (m_checkError == error)
        return;
    m_checkError = error;
    Q_EMIT stateChanged();
}
