// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// One restore point of a site's project folder: a ZIP archive holding the folder under its own
// name, and this record beside it as a JSON sidecar.
struct SiteSnapshot
{
    QUuid id;
    QString siteName;
    QString sourcePath; // cleaned, links not resolved
    QString rootFolderName; // the folder's name, the archive's one top-level folder
    QDateTime createdAt;
    QString archivePath;
    qint64 sizeBytes = 0;
    std::optional<QString> sqliteRelativePath;

    friend bool operator==(const SiteSnapshot &, const SiteSnapshot &) = default;

    // Upper-case canonical form without braces: names the archive, sidecar and staging folder.
    static QString idText(const QUuid &id);
    // Whether the text is exactly an id as idText writes it.
    static bool isIdText(const QString &text);
    // Exactly the eight keys ("sqliteRelativePath" left out when absent); createdAt as seconds
    // since 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Every key but "sqliteRelativePath" required, each of its own type.
    static std::optional<SiteSnapshot> fromJson(const QJsonObject &object);
};

// The folder a restore or a recovery moved aside, next to the project, to be recovered or
// deleted later.
struct SiteRestoreSafetyCopy
{
    QString id; // the folder path
    QString originalPath;
    QString folderPath;
    QDateTime createdAt;

    friend bool operator==(const SiteRestoreSafetyCopy &, const SiteRestoreSafetyCopy &) = default;
};

class SiteSnapshotError final : public DomainError
{
public:
    enum class Kind { archiveFailed, restoreFailed, sourceMissing, invalidArchive };
    static inline const QString domainName = QStringLiteral("Calvora.SiteSnapshot");

    static SiteSnapshotError archiveFailed(const QString &message)
    {
        return {Kind::archiveFailed, QStringLiteral("Snapshot creation failed: ") + message};
    }
    static SiteSnapshotError restoreFailed(const QString &message)
    {
        return {Kind::restoreFailed, QStringLiteral("Snapshot restore failed: ") + message};
    }
    static SiteSnapshotError sourceMissing()
    {
        return {Kind::sourceMissing, QStringLiteral("The site folder no longer exists.")};
    }
    static SiteSnapshotError invalidArchive()
    {
        return {Kind::invalidArchive,
                QStringLiteral("The snapshot archive does not contain the expected site folder.")};
    }

    Kind kind() const { return m_kind; }

private:
    SiteSnapshotError(Kind kind, const QString &description)
        : DomainError(domainName, int(kind), description)
        , m_kind(kind)
    { }

    Kind m_kind;
};
