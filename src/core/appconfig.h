// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"
#include "core/publicsuffixlist.h"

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
    QString tld = QStringLiteral("test");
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
    // wrong type fails the whole record. Unknown keys are ignored. The PHP versions are read
    // as pins are (PhpVersion::fromPin); a text that is none keeps the default version or
    // drops out of the list. Nothing else is validated.
    static std::optional<AppConfig> fromJson(const QJsonObject &object);
    static std::optional<AppConfig> fromJsonBytes(const QByteArray &bytes);

    // What a settings file that fromJsonBytes refuses still yields: every member that reads as
    // its type is taken, and every other one keeps its default and is named in `defaulted`
    // (an imported site or list entry that does not read is dropped on its own).
    struct Recovery;
    static Recovery recoverFromJsonBytes(const QByteArray &bytes);

    // The one rule for a local top-level domain: trimmed and lower-cased, one
    // DNS label of 1 to 63 ASCII letters, digits and hyphens, no hyphen at
    // either end, and not a name that real DNS already answers for (the reserved
    // names and every top-level domain of the public suffix list).
    static std::optional<QString> normalizedTLD(const QString &text,
                                                const PublicSuffixList &publicSuffixes
                                                = PublicSuffixList::system());
    static const QStringList &reservedTLDs();
    struct TldRefusal;
    // Why normalizedTLD refuses the text, in words for the user; none when it accepts it.
    static std::optional<TldRefusal> tldRefusal(const QString &text,
                                                const PublicSuffixList &publicSuffixes
                                                = PublicSuffixList::system());

    static QString defaultWebroot();
    // 8.1 to 8.5.
    static QList<PhpVersion> defaultPhpVersions();
};

struct AppConfig::TldRefusal
{
    enum class Reason { malformed, reserved, publicDomain };
    Reason reason;
    QString message;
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
};
