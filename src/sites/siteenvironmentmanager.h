// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/site.h"
#include "sites/databaseprovisioning.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class BinaryManager;
class DatabaseManager;
class NotificationManager;

// A failure of the environment editor or of a database provisioning, in the domain
// "SiteEnvironmentManager"; the message is the one the user is shown.
class SiteEnvironmentError : public DomainError
{
public:
    enum Code {
        DatabaseNotRunning = 1,
        DatabaseClientMissing,
        ProvisioningFailed,
        EnvironmentSaveFailed,
        SiteMissing,
        InvalidDatabaseName,
    };

    static SiteEnvironmentError databaseNotRunning(const QString &engineName);
    static SiteEnvironmentError databaseClientMissing(const QString &engineName);
    static SiteEnvironmentError provisioningFailed(const QString &detail);
    static SiteEnvironmentError environmentSaveFailed(const QString &detail);
    static SiteEnvironmentError siteMissing();
    static SiteEnvironmentError invalidDatabaseName();

    static QString errorDomain() { return QStringLiteral("SiteEnvironmentManager"); }

private:
    SiteEnvironmentError(Code code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }
};

// Whether a .env text makes the project use Redis, and where it looks for it.
struct RedisDetection
{
    bool isConfigured = false;
    // Which setting uses Redis, as a label; none when not configured.
    std::optional<QString> driver;
    std::optional<QString> host;
    std::optional<QString> port;

    friend bool operator==(const RedisDetection &, const RedisDetection &) = default;
};

// The model behind a site's environment editor: the project's .env as editable text, its save
// with a time-stamped backup beside it, the framework's key generator, and the provisioning of
// a project database that points the text at it. Holds the text of one site at a time.
// Confined to the main thread; the static text functions may be called from any thread.
class SiteEnvironmentManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString loadedFileName READ loadedFileName NOTIFY loadedFileNameChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(bool isProvisioning READ isProvisioning NOTIFY isProvisioningChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // The name every backup starts with, and the pattern kept out of git.
    static QString backupPrefix() { return QStringLiteral(".env.calvora-backup-"); }
    // The status after a load that found neither .env nor .env.example.
    static inline const QString noFileMessage = QStringLiteral("No environment file found");
    static constexpr double artisanTimeoutSeconds = 600;

    // `notifications` may be null: the key generator then posts nothing.
    SiteEnvironmentManager(BinaryManager &binaries, DatabaseManager &databases,
                           NotificationManager *notifications, QObject *parent = nullptr);
    static SiteEnvironmentManager &shared();

    QString content() const { return m_content; }
    // The editor writes the text as the user types.
    void setContent(const QString &content);
    QString loadedFileName() const { return m_loadedFileName; }
    bool isLoading() const { return m_isLoading; }
    bool isSaving() const { return m_isSaving; }
    bool isProvisioning() const { return m_isProvisioning; }
    QString statusMessage() const { return m_statusMessage; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    // The editor clears the error as the user types and reports a failed Redis start here.
    void setLastError(const std::optional<QString> &error);

    // The site whose file the text belongs to; clearing it makes the next load read the disk.
    std::optional<QUuid> loadedSiteID() const { return m_loadedSiteID; }
    void setLoadedSiteID(const std::optional<QUuid> &id) { m_loadedSiteID = id; }

    // Reads .env, else .env.example, unless the text of this site is already loaded.
    void load(const Site &site);
    void loadExample(const Site &site);
    // Backs up the present .env, then replaces it with the text, ended with a line break (the
    // editor text gets it too); true when .env was written.
    bool save(const Site &site);
    // Runs the project's key generator through the site's PHP and reads .env back.
    QCoro::Task<void> generateAppKey(Site site);
    // Creates a database for the project and saves .env pointed at it; reports through the
    // published state only.
    QCoro::Task<void> provisionDatabase(Site site, SiteDatabaseEngine engine, QString databaseName);
    // What the last provisioning was asked for, so that a view opened since shows the engine
    // and name its outcome is about.
    struct ProvisioningRequest
    {
        QUuid siteId;
        SiteDatabaseEngine engine = SiteDatabaseEngine::sqlite;
        QString databaseName;
    };
    const std::optional<ProvisioningRequest> &lastProvisioning() const
    {
        return m_lastProvisioning;
    }
    // How provisioning signs in with the settings it wrote before it reports success; the
    // engine's client library unless replaced (tests without a server).
    void setLoginCheck(DatabaseLoginCheck check) { m_loginCheck = std::move(check); }

    // The text with the key's first line replaced by key=value, or the line appended after an
    // empty line; it always ends with a line break. A value with blanks, '#', quotes or '$' is
    // written double-quoted. None when the key is empty or the key or value holds a line break:
    // such a value would write further settings.
    static std::optional<QString> settingEnvValue(const QString &key, const QString &value,
                                                  const QString &content);
    static RedisDetection detectRedis(const QString &content);
    // The value of the key's first line, trimmed of blanks and of quote characters.
    static std::optional<QString> envValue(const QString &key, const QString &content);
    // Copies the file to a new backup beside it (mode 0600) and keeps backups out of git;
    // succeeds without a copy when there is no file. Throws std::runtime_error.
    static void backupEnvFile(const QString &path);

Q_SIGNALS:
    void contentChanged();
    void loadedFileNameChanged();
    void isLoadingChanged();
    void isSavingChanged();
    void isProvisioningChanged();
    void statusMessageChanged();
    void lastErrorChanged();
    // The site's .env was written: saved, given a key or pointed at a new database.
    void environmentFileWritten(const Site &site);

private:
    void setLoadedFileName(const QString &name);
    void setIsLoading(bool value);
    void setIsSaving(bool value);
    void setIsProvisioning(bool value);
    void setStatusMessage(const QString &message);

    BinaryManager &m_binaries;
    DatabaseManager &m_databases;
    NotificationManager *m_notifications;

    QString m_content;
    QString m_loadedFileName = QStringLiteral(".env");
    bool m_isLoading = false;
    bool m_isSaving = false;
    bool m_isProvisioning = false;
    QString m_statusMessage;
    std::optional<QString> m_lastError;
    std::optional<QUuid> m_loadedSiteID;
    std::optional<ProvisioningRequest> m_lastProvisioning;
    DatabaseLoginCheck m_loginCheck = DatabaseProvisioning::signIn;
};
