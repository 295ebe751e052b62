// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"
#include "core/domainerror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A failure of a team stack export, review or import, in the domain "CalvoraTeamSync"; the
// message is the one the user is shown.
class TeamSyncError : public DomainError
{
public:
    enum Code {
        NodeMissing = 1,
        InvalidTld,
        PhpMissing,
        PhpInspectionFailed,
        ExtensionsMissing,
        PhpVersionNotApplied,
        HttpsNotApplied,
        ExportInspectionFailed,
        FileRefused,
        UnsupportedSchema,
        ChangedSinceReview,
        ControlCharacters,
    };

    static TeamSyncError nodeMissing(const QString &version);
    static TeamSyncError invalidTld(const LocalDomain::Refusal &refusal);
    static TeamSyncError phpMissing(const QString &version);
    static TeamSyncError phpInspectionFailed(const QString &version);
    static TeamSyncError extensionsMissing(const QStringList &names);
    static TeamSyncError phpVersionNotApplied();
    static TeamSyncError httpsNotApplied();
    static TeamSyncError exportInspectionFailed(const QString &version);
    static TeamSyncError fileRefused();
    static TeamSyncError unsupportedSchema(qint64 version);
    static TeamSyncError changedSinceReview();
    static TeamSyncError controlCharacters(const QString &key);

    static QString errorDomain() { return QStringLiteral("CalvoraTeamSync"); }

private:
    TeamSyncError(Code code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }
};

// A team stack file that is not a JSON record of the expected shape (the reader's own error).
class TeamStackFormatError : public std::runtime_error
{
public:
    explicit TeamStackFormatError(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
};

// A site's runtime recipe as a team shares it: one JSON object, written with all ten keys.
struct TeamStackConfig
{
    static inline const QString defaultEnvTemplate = QStringLiteral("APP_ENV=local\nAPP_KEY=\n");
    static constexpr qint64 currentSchemaVersion = 2;

    qint64 schemaVersion = currentSchemaVersion;
    QString name;
    QString sourceAppName;
    QString sourceAppURL;
    QString phpVersion;
    QString nodeVersion;
    QString tld;
    bool isSecured = false;
    QStringList requiredExtensions;
    QString envTemplate = defaultEnvTemplate;

    // SHA-256 of the bytes the record was read from; empty for a record made in memory. Not
    // part of the file: an import compares it with the file as it is then.
    QByteArray contentDigest;

    friend bool operator==(const TeamStackConfig &, const TeamStackConfig &) = default;

    // The first key whose text holds a control character or a line separator, in the file's
    // order; none when no key does. The env template may hold tabs and line breaks (LF, CRLF),
    // nothing else: an escape or a NUL would land in the site's .env.
    std::optional<QString> keyWithControlCharacters() const;

    // Pretty-printed, keys in their fixed order.
    QByteArray toJson() const;
    // The reading rules of the file: unknown keys ignored, absent or null optional keys take
    // their defaults, and the first missing required key or wrong type fails the whole read
    // (TeamStackFormatError). Checks nothing else.
    static TeamStackConfig fromJson(const QByteArray &bytes);
};
