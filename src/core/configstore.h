// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"

#include <QObject>

// Owns the current settings and the layout of the application-support folder.
// Confined to the main thread; the first object the application creates.
class ConfigStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastSaveError READ lastSaveErrorText NOTIFY lastSaveErrorChanged)

public:
    // `base` is the folder that holds "Calvora" (and possibly the legacy
    // "Pelo-KV" folder, which is renamed on construction).
    explicit ConfigStore(const QString &base, QObject *parent = nullptr);

    static ConfigStore &shared();

    const AppConfig &config() const { return m_config; }
    // Publishes the record; does not write the file (call save()).
    void setConfig(const AppConfig &config);

    // Set when the settings file could not be read as it stood at creation: the file was copied
    // aside (or will be, before anything replaces it), the settings that could be read were
    // kept and the rest took their defaults. The application and the command line tell the
    // user (loadProblemMessage()); the store itself cannot log while it is being created.
    struct LoadProblem
    {
        QString keptAs; // the copy; empty while no copy could be made
        QString reason;
        QStringList defaulted;
        bool unreadableText = false;
        // Why values that read could not be used, one sentence each.
        QStringList notes;
    };
    const std::optional<LoadProblem> &loadProblem() const { return m_loadProblem; }
    QString loadProblemMessage() const;

    const std::optional<QString> &lastSaveError() const { return m_lastSaveError; }
    QString lastSaveErrorText() const { return m_lastSaveError.value_or(QString()); }

    QString appSupportDir() const { return m_appSupportDir; }
    QString binaryDir() const { return m_appSupportDir + QStringLiteral("/bin"); }
    QString configDir() const { return m_appSupportDir + QStringLiteral("/config"); }
    QString nginxConfigDir() const { return configDir() + QStringLiteral("/nginx"); }
    QString nginxSitesDir() const { return configDir() + QStringLiteral("/valet/Nginx"); }
    QString phpConfigDir() const { return configDir() + QStringLiteral("/php"); }
    QString fpmDir() const { return m_appSupportDir + QStringLiteral("/php-fpm"); }
    QString mailDir() const { return m_appSupportDir + QStringLiteral("/mail"); }
    QString logDir() const { return m_appSupportDir + QStringLiteral("/logs"); }
    QString dbPath() const { return mailDir() + QStringLiteral("/mail.db"); }
    QString configPath() const { return configDir() + QStringLiteral("/config.json"); }

    // Writes the current record atomically (mode 0600); on failure keeps lastSaveError and
    // logs "Save Settings failed: <reason>". A file that could not be read at creation is
    // copied aside first, and is never replaced without that copy.
    bool save();
    // Creates the folder tree; never fails (a folder that cannot be made shows
    // up later when something writes into it). The application-support and log folders are
    // private to the user.
    void ensureDirectories() const;
    // The application-support folder, created private to the user when it is missing.
    void ensureAppSupportDir() const;

    // True under the test harness or the command-line self-test; reads only
    // the environment and the arguments, callable from any thread.
    static bool isRunningTests();
    static bool isRunningTests(const QStringList &arguments, bool harnessVariableSet);

    // The folder in which shared() places "Calvora": the user's data folder,
    // or a private folder of this process under the temporary folder in test mode.
    static QString defaultBase();

Q_SIGNALS:
    void configChanged();
    void lastSaveErrorChanged();

private:
    void setLastSaveError(const std::optional<QString> &error);
    void load();
    // Copies the settings file to config.json.corrupt-<time> (moving it when a copy cannot be
    // made and `mayMove`); true when the bytes are kept.
    bool keepFileAside(bool mayMove);
    // The empty text on success, else the reason.
    QString writeConfigFile();

    AppConfig m_config;
    std::optional<QString> m_lastSaveError;
    std::optional<LoadProblem> m_loadProblem;
    // The file on disk did not read and has no copy yet.
    bool m_mustKeepAside = false;
    QString m_appSupportDir;
};
