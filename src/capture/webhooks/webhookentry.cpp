// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookentry.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {
// Milliseconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateOffsetMs = 978307200LL * 1000;
} // namespace

bool WebhookEntry::isBodyText() const
{
    return QByteArrayView(body).isValidUtf8();
}

QString WebhookEntry::bodyText() const
{
    if (isBodyText())
        return QString::fromUtf8(body);
    // The limit applies to the hexadecimal form only; a body that is valid UTF-8 was returned
    // whole above.
    const qsizetype shown = std::min(body.size(), hexDisplayLimit);
    QString text = QStringLiteral("Binary body, %1 bytes").arg(body.size());
    if (shown < body.size())
        text += QStringLiteral(" (the first %1 shown)").arg(shown);
    // Each byte adds three characters, a separator and two digits.
    text.reserve(text.size() + shown * 3 + 1);
    static constexpr char16_t digits[] = u"0123456789abcdef";
    for (qsizetype i = 0; i < shown; ++i) {
        // char may be signed, and a negative value would index outside the digits. As unsigned,
        // 0xa7 gives 'a' from its upper four bits and '7' from its lower four.
        const auto byte = static_cast<unsigned char>(body[i]);
        // Bytes 0, 16, 32 and so on start a new line, so the first one also ends the line with the
        // count.
        text += i % 16 == 0 ? u'\n' : u' ';
        text += QChar(digits[byte >> 4]);
        text += QChar(digits[byte & 0xf]);
    }
    return text;
}

QJsonObject WebhookEntry::toJson() const
{
    QJsonObject headerObject;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerObject.insert(it.key(), it.value());
    // The time is shifted to the 2001 reference and divided into seconds: 978307201500 ms since
    // the Unix epoch becomes 1.5. Times before 2001 come out negative.
    QJsonObject object {
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("timestamp"),
         double(timestamp.toMSecsSinceEpoch() - referenceDateOffsetMs) / 1000.0},
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), path},
        {QStringLiteral("headers"), headerObject},
        {QStringLiteral("body"), QString::fromUtf8(body)},
        {QStringLiteral("sourceIP"), sourceIP},
    };
    // Written only when the text in "body" has lost bytes; fromJson takes the body from this key
    // whenever it is there.
    if (!isBodyText())
        object.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64()));
    return object;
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
    // A missing key reads as undefined and fails its type test, so absent and mistyped keys are
    // rejected alike.
    if (!id.isString() || !timestamp.isDouble() || !method.isString() || !path.isString()
        || !headers.isObject() || !body.isString() || !sourceIP.isString())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    const double milliseconds = timestamp.toDouble() * 1000.0;
    // Checked before llround, whose result is unspecified for a value that does not fit. The bound
    // of 8.64e15 ms is 100 million days either side of the reference date.
    if (uuid.isNull() || !std::isfinite(milliseconds) || std::fabs(milliseconds) > 8.64e15)
        return std::nullopt;

    WebhookEntry entry;
    entry.id = uuid;
    // The reverse of toJson: 1.5 seconds gives 1500, plus the offset 978307201500. Rounding
    // removes the small error that a fraction of a second picks up as a double.
    entry.timestamp = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround(milliseconds)) + referenceDateOffsetMs, Qt::UTC);
    entry.method = method.toString();
    entry.path = path.toString();
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.constBegin(); it != headerObject.constEnd(); ++it) {
        // One header value that is not a string rejects the whole entry; it is not skipped.
        if (!it.value().isString())
            return std::nullopt;
        entry.headers.insert(it.key(), it.value().toString());
    }
    const QJsonValue bytes = object.value(QStringLiteral("bodyBase64"));
    // Only an absent key falls back to the text. A JSON null is not undefined, so it goes on to
    // the other branch and is rejected.
    if (bytes.isUndefined()) {
        entry.body = body.toString().toUtf8();
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(
            bytes.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A value that is not a string turns into empty text, which decodes without error, so its
        // type has to be tested as well.
        if (!bytes.isString() || !decoded)
            return std::nullopt;
        entry.body = decoded.decoded;
    }
    entry.sourceIP = sourceIP.toString();
    return entry;
}
