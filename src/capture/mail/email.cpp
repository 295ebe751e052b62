// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/email.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>

namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the epoch of the
// timestamps in the mail file.
constexpr qint64 referenceEpochMSecs = 978307200000LL;

} // namespace

QJsonObject Email::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_qs, id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(u"from"_qs, from);
    object.insert(u"to"_qs, QJsonArray::fromStringList(to));
    object.insert(u"subject"_qs, subject);
    object.insert(u"body"_qs, body.toString());
    if (htmlBody)
        object.insert(u"htmlBody"_qs, htmlBody->toString());
    object.insert(u"timestamp"_qs, timestampSeconds());
    object.insert(u"isRead"_qs, isRead);
    QJsonObject headers;
    for (auto it = rawHeaders.constBegin(); it != rawHeaders.constEnd(); ++it)
        headers.insert(it.key(), it.value());
    object.insert(u"rawHeaders"_qs, headers);
    return object;
}

std::optional<Email> Email::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id"_qs);
    const QJsonValue from = object.value(u"from"_qs);
    const QJsonValue to = object.value(u"to"_qs);
    const QJsonValue subject = object.value(u"subject"_qs);
    const QJsonValue body = object.value(u"body"_qs);
    const QJsonValue htmlBody = object.value(u"htmlBody"_qs);
    const QJsonValue timestamp = object.value(u"timestamp"_qs);
    const QJsonValue isRead = object.value(u"isRead"_qs);
    const QJsonValue rawHeaders = object.value(u"rawHeaders"_qs);
    if (!id.isString() || !from.isString() || !to.isArray() || !subject.isString()
        || !body.isString() || !timestamp.isDouble() || !isRead.isBool() || !rawHeaders.isObject())
        return std::nullopt;
    if (!htmlBody.isUndefined() && !htmlBody.isNull() && !htmlBody.isString())
        return std::nullopt;

    Email email;
    const std::optional<QUuid> uuid = idFromText(id.toString());
    if (!uuid)
        return std::nullopt;
    email.id = *uuid;
    email.from = from.toString();
    for (const QJsonValue &recipient : to.toArray()) {
        if (!recipient.isString())
            return std::nullopt;
        email.to.append(recipient.toString());
    }
    email.subject = subject.toString();
    email.body = body.toString();
    if (htmlBody.isString())
        email.htmlBody = htmlBody.toString();
    const std::optional<QDateTime> time = timestampFromSeconds(timestamp.toDouble());
    if (!time)
        return std::nullopt;
    email.timestamp = *time;
    email.isRead = isRead.toBool();
    const QJsonObject headers = rawHeaders.toObject();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        email.rawHeaders.insert(it.key(), it.value().toString());
    }
    return email;
}

std::optional<QUuid> Email::idFromText(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || (id.isNull() && text != u"00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<QDateTime> Email::timestampFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0) + referenceEpochMSecs,
                                          QTimeZone::utc());
}

double Email::timestampSeconds() const
{
    return double(timestamp.toMSecsSinceEpoch() - referenceEpochMSecs) / 1000.0;
}

QByteArray Email::encodeList(const QList<Email> &emails)
{
    QJsonArray array;
    for (const Email &email : emails)
        array.append(email.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Email>> Email::decodeList(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<Email> emails;
    emails.reserve(array.size());
    for (const QJsonValue &element : array) {
        std::optional<Email> email = fromJson(element);
        if (!email)
            return std::nullopt;
        emails.append(std::move(*email));
    }
    return emails;
}

size_t qHash(const Email &email, size_t seed) noexcept
{
    seed = qHashMulti(seed, email.id, email.from, email.to, email.subject, email.body,
                      email.htmlBody.has_value(), email.htmlBody.value_or(MailText()),
                      email.timestamp, email.isRead);
    for (auto it = email.rawHeaders.constBegin(); it != email.rawHeaders.constEnd(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}
