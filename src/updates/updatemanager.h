// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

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
};

// The application's own updater: checks for a newer release, installs it and rolls back to the
// copy kept before the last installation, on request only. Everything the user sees is in its
// published state, which changes on the main thread only. This build carries no updater yet:
// each operation says so in `checkError` and changes nothing else.
class UpdateManager final : public QObject
{
    Q_OBJECT

public:
    explicit UpdateManager(QObject *parent = nullptr);
    static UpdateManager &shared();

    bool isChecking() const { return m_isChecking; }
    bool isInstalling() const { return m_isInstalling; }
    const std::optional<AppRelease> &latestRelease() const { return m_latestRelease; }
    bool updateAvailable() const { return m_updateAvailable; }
    const std::optional<QString> &checkError() const { return m_checkError; }
    QString statusMessage() const { return m_statusMessage; }
    bool rollbackAvailable() const { return m_rollbackAvailable; }

    // The message each operation leaves in `checkError` while this build has no updater.
    static QString noUpdaterMessage();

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

    bool m_isChecking = false;
    bool m_isInstalling = false;
    std::optional<AppRelease> m_latestRelease;
    bool m_updateAvailable = false;
    std::optional<QString> m_checkError;
    QString m_statusMessage;
    bool m_rollbackAvailable = false;
};
