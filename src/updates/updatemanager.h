// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// A release the maker published, as its manifest describes it.
struct AppRelease
{
    QString version;
    QString name;
    QString releaseNotes;
    QString downloadURL;
    std::optional<QString> archiveSHA256;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> teamIdentifier;
    std::optional<QString> minimumOSVersion;
    // "archive_size": the artifact's size in bytes; the download stops past it.
    std::optional<qint64> archiveSize;

    // The manifest's JSON: "version" (else "tag_name" without its letters v), "download_url"
    // required; every value a string or null. None with the reason in `error` otherwise.
    static std::optional<AppRelease> decode(const QByteArray &json, QString *error = nullptr);
};

// Why a check, an installation or a rollback was refused; `what()` is the text shown.
class UpdateError : public std::runtime_error
{
public:
    enum class Kind {
        invalidFeed,
        invalidArtifact,
        checksumMismatch,
        signatureInvalid,
        installationFailed,
        rollbackUnavailable
    };
    UpdateError(Kind kind, const QString &message = {})
        : std::runtime_error(describe(kind, message).toStdString())
        , m_kind(kind)
    {
    }
    static UpdateError checksumMismatch(const QString &expected, const QString &actual);

    Kind kind() const noexcept { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    static QString describe(Kind kind, const QString &message);
    Kind m_kind;
};

// Where releases come from and whom they must come from. A build without a feed or a key
// refuses every operation.
struct UpdaterOptions
{
    QUrl feedURL;
    // The maker's Ed25519 public key, PEM. Its SHA-256 names the trusted team.
    QByteArray publicKeyPem;
    QString bundleIdentifier = QStringLiteral("org.calvora.Calvora");
    // Trusted besides the system's authorities (a test's own).
    QList<QSslCertificate> extraCertificates;
    // The self-contained install folder (holds Calvora and share/calvora/release.json).
    QString installFolder;
    // Where "updates" (staging, rollback) lives.
    QString updatesFolder;
    // The version running now.
    QString currentVersion;
    // Starts the installed program again once it was replaced; the process then quits.
    std::function<void(const QString &executable)> relaunch;
    std::function<void(const QString &title, const QString &body)> notify;
    // A download that receives nothing for this long fails: a server that stops sending must not
    // keep the updater installing.
    std::chrono::milliseconds downloadStallTimeout = std::chrono::seconds(30);
    // The same for the manifest of a check.
    std::chrono::milliseconds manifestStallTimeout = std::chrono::seconds(15);
    // Nor must one that trickles: each period of the stall timeout, from the answer's head on,
    // must bring at least this many bytes a second, or the transfer fails as stalled.
    qint64 leastBytesPerSecond = 1024;

    // The build's own feed and key, this program's folder, the real relaunch and notifications.
    static UpdaterOptions fromBuild();
};

// The application's own updater: checks for a newer release, installs it and rolls back to the
// copy kept before the last installation, on request only. Everything the user sees is in its
// published state, which changes on the main thread only. A build without a signed feed says
// so in `checkError` on each operation and changes nothing else.
class UpdateManager final : public QObject
{
    Q_OBJECT

public:
    explicit UpdateManager(QObject *parent = nullptr);
    explicit UpdateManager(UpdaterOptions options, QObject *parent = nullptr);
    static UpdateManager &shared();

    bool isChecking() const { return m_isChecking; }
    bool isInstalling() const { return m_isInstalling; }
    const std::optional<AppRelease> &latestRelease() const { return m_latestRelease; }
    bool updateAvailable() const { return m_updateAvailable; }
    const std::optional<QString> &checkError() const { return m_checkError; }
    QString statusMessage() const { return m_statusMessage; }
    bool rollbackAvailable() const { return m_rollbackAvailable; }

    // Replaces how the installed program is started again (the windowed application first lets
    // go of what would make the new program hand its start back to this one).
    void setRelaunch(std::function<void(const QString &executable)> relaunch)
    {
        m_options.relaunch = std::move(relaunch);
    }

    // The message each operation leaves in `checkError` when this build has no feed or key.
    static QString noUpdaterMessage();

    static constexpr qint64 maxManifestBytes = 1024 * 1024;
    // The most a download may bring when the manifest names no "archive_size"; a signature
    // is never larger than maxSignatureBytes.
    static constexpr qint64 maxArtifactBytes = qint64(1) << 30;
    static constexpr qint64 maxSignatureBytes = 4096;
    // 1 to 4 numbers below 1,000,000 joined by dots, blanks around allowed.
    static std::optional<QList<qint64>> parseVersion(const QString &text);
    // True when the candidate is strictly newer; missing parts count as 0.
    static bool compareVersions(const QString &candidate, const QString &current);
    // A relative entry name that cannot leave the folder it is unpacked into.
    static bool isSafeArchivePath(const QString &entry);
    static QString currentAppVersion();
    // The first 10 hexadecimal digits, upper case, of the SHA-256 of the key (DER); empty for
    // a key that is no PEM public key.
    static QString teamIdentifier(const QByteArray &publicKeyPem);
    // The manifest rules after decoding; the first broken rule's message, none when accepted.
    std::optional<QString> brokenRule(const AppRelease &release) const;

    // The newest copy in the rollback store by its folder's date; none when the store is empty.
    std::optional<QString> latestRollbackCopy() const;
    std::optional<QString> stagedInstall() const { return m_stagedInstall; }

    // Never throws; the result is in the published state.
    QCoro::Task<void> checkForUpdates();
    // Installs the release that the last check accepted. Never throws.
    QCoro::Task<void> downloadAndInstall();
    // Puts back the copy kept before the last installation. Never throws.
    void rollback();

Q_SIGNALS:
    // Any of the published fields changed.
    void stateChanged();

private:
    void setCheckError(const std::optional<QString> &error);
    void setChecking(bool checking);
    void setStatusMessage(const QString &message);
    bool hasFeed() const;
    QCoro::Task<QByteArray> fetchManifest();
    // Downloads over HTTPS only (every redirect included) into the file, stopping past
    // `maxBytes`; throws.
    QCoro::Task<void> download(QUrl url, QString file, qint64 maxBytes);
    QNetworkRequest request(const QUrl &url) const;
    void install(const QString &extracted, const QString &version);
    void setRollbackCopy(const std::optional<QString> &copy);
    void setInstalling(bool installing);

    std::optional<QString> m_stagedInstall;
    std::optional<QString> m_latestRollback;

    UpdaterOptions m_options;
    // The system's authorities and the extra ones; empty when there are no extra ones.
    QList<QSslCertificate> m_authorities;
    QNetworkAccessManager m_network;

    bool m_isChecking = false;
    bool m_isInstalling = false;
    std::optional<AppRelease> m_latestRelease;
    bool m_updateAvailable = false;
    std::optional<QString> m_checkError;
    QString m_statusMessage;
    bool m_rollbackAvailable = false;
};
