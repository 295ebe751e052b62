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

    // Writes the current record atomically; on failure keeps lastSaveError and
    // logs "Save Settings failed: <reason>".
    bool save();
    // Creates the folder tree; never fails (a folder that cannot be made shows
    // up later when something writes into it).
    void ensureDirectories() const;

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

    AppConfig m_config;
    std::optional<QString> m_lastSaveError;
    QString m_appSupportDir;
};
