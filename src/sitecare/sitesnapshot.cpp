// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/sitesnapshot.h"

#include <QJsonValue>
#include <QTimeZone>

namespace {

// The reference date of the stored times.
const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

} // namespace

// QUuid writes lower case, hence the conversion.
QString SiteSnapshot::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool SiteSnapshot::isIdText(const QString &text)
{
    // QUuid::fromString also takes braces and lower case, so length and case are checked apart
    // from it: the braced form has 38 characters and fails. The nil id fails too.
    return text.size() == 36 && text == text.toUpper() && !QUuid::fromString(text).isNull();
}

QJsonObject SiteSnapshot::toJson() const
{
    // A creation time of 2001-01-02 00:00:00.500 UTC is stored as 86400.5.
    QJsonObject object {
        {QStringLiteral("id"), idText(id)},
        {QStringLiteral("siteName"), siteName},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("rootFolderName"), rootFolderName},
        {QStringLiteral("createdAt"), double(referenceDate.msecsTo(createdAt)) / 1000.0},
        {QStringLiteral("archivePath"), archivePath},
        {QStringLiteral("sizeBytes"), sizeBytes},
    };
    if (sqliteRelativePath)
        object.insert(QStringLiteral("sqliteRelativePath"), *sqliteRelativePath);
    return object;
}

// A missing key reads as undefined and fails the same type checks as a value of the wrong type.
// One bad value rejects the whole record.
std::optional<SiteSnapshot> SiteSnapshot::fromJson(const QJsonObject &object)
{
    const auto text = [&](const char *key) { return object.value(QLatin1String(key)); };
    const QJsonValue id = text("id");
    const QJsonValue created = text("createdAt");
    const QJsonValue size = text("sizeBytes");
    // Only a missing key means no database; an explicit JSON null is neither undefined nor a
    // string and rejects the record.
    const QJsonValue relative = text("sqliteRelativePath");
    for (const char *key : {"siteName", "sourcePath", "rootFolderName", "archivePath"}) {
        if (!text(key).isString())
            return std::nullopt;
    }
    // A value that is no string reads as empty text and gives a null id. For a size of 12.5,
    // toInteger falls back to 0, and the comparison below fails.
    const QUuid uuid = QUuid::fromString(id.toString());
    // A size that is no whole number is no size.
    if (!id.isString() || uuid.isNull() || !created.isDouble() || !size.isDouble()
        || size.toDouble() != double(size.toInteger())
        || !(relative.isUndefined() || relative.isString()))
        return std::nullopt;

    SiteSnapshot snapshot;
    snapshot.id = uuid;
    snapshot.siteName = text("siteName").toString();
    snapshot.sourcePath = text("sourcePath").toString();
    snapshot.rootFolderName = text("rootFolderName").toString();
    // Turns seconds back into milliseconds: 86400.5 becomes 86400500 after the reference date.
    snapshot.createdAt = referenceDate.addMSecs(qint64(created.toDouble() * 1000.0));
    snapshot.archivePath = text("archivePath").toString();
    snapshot.sizeBytes = size.toInteger();
    if (relative.isString())
        snapshot.sqliteRelativePath = relative.toString();
    return snapshot;
}
