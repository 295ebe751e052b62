// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookentry.h"

#include <QJsonValue>

#include <cmath>

namespace {
// Milliseconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateOffsetMs = 978307200LL * 1000;
} // namespace

QJsonObject WebhookEntry::toJson() const
{
    QJsonObject headerObject;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerObject.insert(it.key(), it.value());
    return {
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("timestamp"),
         double(timestamp.toMSecsSinceEpoch() - referenceDateOffsetMs) / 1000.0},
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), path},
        {QStringLiteral("headers"), headerObject},
        {QStringLiteral("body"), body},
        {QStringLiteral("sourceIP"), sourceIP},
    };
}

std::optional<WebhookEntry> WebhookEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue timestamp = object.value(QStringLiteral("timestamp"));
    const QJsonValue method = object.value(QStringLiteral("method"));
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue headers = object.value(QStringLiteral("headers"));
    const QJsonValue body = object.value(QStringLiteral("body"));
    const QJsonValue sourceIP = object.value(QStringLiteral("sourceIP"));
    if (!id.isString() || !timestamp.isDouble() || !method.isString() || !path.isString()
        || !headers.isObject() || !body.isString() || !sourceIP.isString())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    const double milliseconds = timestamp.toDouble() * 1000.0;
    if (uuid.isNull() || !std::isfinite(milliseconds) || std::fabs(milliseconds) > 8.64e15)
        return std::nullopt;

    WebhookEntry entry;
    entry.id = uuid;
    entry.timestamp = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround(milliseconds)) + referenceDateOffsetMs, Qt::UTC);
    entry.method = method.toString();
    entry.path = path.toString();
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.constBegin(); it != headerObject.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        entry.headers.insert(it.key(), it.value().toString());
    }
    entry.body = body.toString();
    entry.sourceIP = sourceIP.toString();
    return entry;
}
