// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/serviceinfo.h"
#include "core/site.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct AppConfig;

struct DiagnosticsServiceState
{
    QString name;
    QString state;
    std::optional<qint64> port;
    std::optional<QString> message;
};

struct DiagnosticsSiteSummary
{
    QString name;
    QString domain;
    QString path;
    QString phpVersion;
    bool secured = false;
    QStringList aliases;
};

struct DiagnosticsRequestSummary
{
    QDateTime timestamp;
    QString method;
    QString path;
    int statusCode = 0;
    qint64 responseSize = 0;
    double durationMs = 0;
    QString siteName;
};

// Everything the bundle says, taken on the main thread; the writer reads nothing else.
struct DiagnosticsBundleContext
{
    QString appVersion;
    QString buildNumber;
    QString macOSVersion; // the key support tools read; here the system's own name and version
    QString architecture;
    QDateTime generatedAt;
    QString webroot;
    QString tld;
    qint64 nginxPort = 0;
    qint64 nginxSSLPort = 0;
    qint64 mailSMTPPort = 0;
    QString defaultPHPVersion;
    QStringList configuredPHPVersions;
    QList<DiagnosticsServiceState> services;
    QList<DiagnosticsSiteSummary> sites;
    QList<DiagnosticsRequestSummary> requests;
    QString logDirectory;
    QMap<QString, QString> knownLogFiles;
    // The application's folders that hold its logs: no log is read from anywhere else.
    QStringList ownFolders;
    QString outputDirectory;
    QString homePath;
    // Replaced wherever they appear in the bundle.
    QString userName;
    QString hostName;
};

namespace DiagnosticsBundle {

inline constexpr qsizetype maxRequests = 100;

// The snapshot of the settings, folders and the three lists. Paths show the home folder as "~";
// request paths lose their query and the secrets of their segments.
DiagnosticsBundleContext makeContext(const AppConfig &config, const QString &configDir,
                                     const QString &logDir, const QString &appSupportDir,
                                     const QList<ServiceInfo> &services, const QList<Site> &sites,
                                     const QList<HttpRequest> &requests,
                                     const QString &homePath);

QString redactedRequestPath(const QString &path);

// The summary's JSON object; encoded with sorted keys.
QJsonObject summary(const DiagnosticsBundleContext &context);

QString bundleName(const QDateTime &generatedAt);

// Writes and zips the bundle; returns the archive's path. Any thread. Throws
// std::runtime_error with the description to show; leaves neither the folder nor a new archive
// after a failure.
QString write(const DiagnosticsBundleContext &context);

} // namespace DiagnosticsBundle
