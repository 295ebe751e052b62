// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/serviceinfo.h"
#include "core/site.h"

#include <QObject>
#include <QString>

#include <optional>

class ConfigStore;
class Desktop;

// Writes the support bundle: a snapshot on the main thread, the files and the archive on a
// worker, the outcome published back here. One export at a time.
class DiagnosticsExportManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    DiagnosticsExportManager(ConfigStore &configStore, Desktop &desktop,
                             QObject *parent = nullptr);

    static DiagnosticsExportManager &shared();

    bool isExporting() const { return m_isExporting; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<QString> lastExportPath() const { return m_lastExportPath; }
    std::optional<QString> lastError() const { return m_lastError; }

    // Returns at once; ignored while an export runs.
    void exportBundle(const QList<ServiceInfo> &services, const QList<Site> &sites,
                      const QList<HttpRequest> &requests);
    // Shows the last archive in the file manager; nothing before a successful export.
    void revealLastExport();

    // The home folder written as "~"; tests use their own.
    void setHomePath(const QString &path) { m_homePath = path; }

Q_SIGNALS:
    void isExportingChanged(bool isExporting);
    void statusMessageChanged(const QString &message);
    void lastExportPathChanged();
    void lastErrorChanged();
    // After every export, either way.
    void exportFinished();

private:
    void setExporting(bool exporting);
    void setStatusMessage(const QString &message);
    void setLastError(const std::optional<QString> &error);

    ConfigStore &m_configStore;
    Desktop &m_desktop;
    bool m_isExporting = false;
    QString m_statusMessage;
    std::optional<QString> m_lastExportPath;
    std::optional<QString> m_lastError;
    QString m_homePath;
};
