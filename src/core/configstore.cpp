// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"

#include "core/filelogger.h"
#include "core/mainthread.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

ConfigStore::ConfigStore(const QString &base, QObject *parent)
    : QObject(parent)
{
    const QString legacy = base + QStringLiteral("/Pelo-KV");
    const QString current = base + QStringLiteral("/Calvora");
    if (QFileInfo::exists(legacy) && !QFileInfo::exists(current))
        QDir().rename(legacy, current); // a failed rename leaves the current name in use
    m_appSupportDir = current;

    QFile file(configPath());
    if (file.open(QIODevice::ReadOnly)) {
        if (const std::optional<AppConfig> loaded = AppConfig::fromJsonBytes(file.readAll()))
            m_config = *loaded;
    }
}

ConfigStore &ConfigStore::shared()
{
    static ConfigStore *const instance = adoptedByMainThread(new ConfigStore(defaultBase()));
    return *instance;
}

QString ConfigStore::defaultBase()
{
    if (isRunningTests())
        return PlatformPaths::testModeFolder();
    return PlatformPaths::userDataBase();
}

void ConfigStore::setConfig(const AppConfig &config)
{
    if (m_config == config)
        return;
    m_config = config;
    Q_EMIT configChanged();
}

bool ConfigStore::save()
{
    QString error;
    if (!QDir().mkpath(configDir())) {
        error = QStringLiteral("Could not create the folder %1").arg(configDir());
    } else {
        QSaveFile file(configPath());
        const QByteArray bytes = QJsonDocument(m_config.toJson()).toJson(QJsonDocument::Compact);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            error = file.errorString();
    }
    if (error.isEmpty()) {
        setLastSaveError(std::nullopt);
        return true;
    }
    setLastSaveError(error);
    logDebug(QStringLiteral("Save Settings failed: ") + error);
    return false;
}

void ConfigStore::ensureDirectories() const
{
    for (const QString &dir : {binaryDir(), configDir(), nginxConfigDir(), nginxSitesDir(),
                               phpConfigDir(), fpmDir(), mailDir(), logDir()})
        QDir().mkpath(dir);
}

bool ConfigStore::isRunningTests()
{
    return PlatformPaths::isTestMode();
}

bool ConfigStore::isRunningTests(const QStringList &arguments, bool harnessVariableSet)
{
    return PlatformPaths::testModeMatches(arguments, harnessVariableSet);
}

void ConfigStore::setLastSaveError(const std::optional<QString> &error)
{
    if (m_lastSaveError == error)
        return;
    m_lastSaveError = error;
    Q_EMIT lastSaveErrorChanged();
}
