// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/localdomain.h"
#include "core/phpversion.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Settings of one site imported from another local PHP tool, keyed in
// AppConfig::importedSites by the site's folder path.
struct ImportedSiteSettings
{
    QString name;
    QString phpVersion;
    QStringList aliases;

    QJsonObject toJson() const;
    // All three keys are required; a missing key or a wrong type gives nothing.
    static std::optional<ImportedSiteSettings> fromJson(const QJsonValue &value);

    friend bool operator==(const ImportedSiteSettings &, const ImportedSiteSettings &) = default;
};

// Every setting the user can change, stored as config/config.json.
struct AppConfig
{
    QString webroot = defaultWebroot();
    LocalDomain tld;
    qint64 nginxPort = 80;
    qint64 nginxSslPort = 443;
    qint64 mailSmtpPort = 1025;
    PhpVersion defaultPhpVersion = PhpVersion(8, 3);
    QList<PhpVersion> phpVersions = defaultPhpVersions();
    qint64 nginxWorkers = 1;
    bool autoStart = true;
    bool launchAtLogin = false;
    QStringList linkedSitePaths;
    QMap<QString, ImportedSiteSettings> importedSites;
    QStringList lastMigrationPaths;

    friend bool operator==(const AppConfig &, const AppConfig &) = default;

    QJsonObject toJson() const;
    // Every key is optional (missing or null takes the default); a value of the
    // wrong type, or a local domain that LocalDomain::parse refuses, fails the whole record.
    // Unknown keys are ignored. The PHP versions are read as pins are (PhpVersion::fromPin); a
    // text that is none keeps the default version or drops out of the list. Nothing else is
    // validated.
    static std::optional<AppConfig> fromJson(const QJsonObject &object);
    static std::optional<AppConfig> fromJsonBytes(const QByteArray &bytes);

    // What a settings file that fromJsonBytes refuses still yields: every member that reads as
    // its type is taken, and every other one keeps its default and is named in `defaulted`
    // (an imported site or list entry that does not read is dropped on its own).
    struct Recovery;
    static Recovery recoverFromJsonBytes(const QByteArray &bytes);

    static QString defaultWebroot();
    // 8.1 to 8.5.
    static QList<PhpVersion> defaultPhpVersions();
};

struct AppConfig::Recovery
{
    AppConfig config;
    // Keys that fell back to their default, or whose list lost entries, in the record's order.
    QStringList defaulted;
    // Text that could not be read at all (not even as a named member).
    bool unreadableText = false;
    // Why the strict reading failed.
    QString reason;
    // Sentences for the user about values that read but could not be used.
    QStringList notes;
};
