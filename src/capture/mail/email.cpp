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

// Derives from a message record its list preview, its bodiless copy, its JSON form and its hash,
// and reads records back from JSON. The preview helpers are templates over the body type, and the
// two text() overloads bring the start of either type to a QString. Lists go through toJson() and
// fromJson() one record at a time, and timestamps are shifted by the same epoch constant in both
// directions.
QString text(QString text)
{
    return text;
}

QString text(QStringView text)
{
    return text.toString();
}

// How much of the start of the body is the text of the HTML's <head> (its <title>), which the
// plain body derived from that HTML begins with: nothing a reader wrote. Only the start of the
// HTML is looked at; a head lies well within it. `Body` is a MailText, or the start of one.
template<typename Body>
qsizetype headTextLength(const Body &body, std::optional<QStringView> htmlBody)
{
    if (!htmlBody)
        return 0;
    constexpr qsizetype headWindow = 64 * 1024;
    const QStringView html = htmlBody->left(headWindow);
    qsizetype headEnd = html.indexOf(u"</head", 0, Qt::CaseInsensitive);
    // HTML without a closing head tag is measured up to the end of its title instead; with neither
    // tag, nothing is skipped.
    if (headEnd < 0)
        headEnd = html.indexOf(u"</title", 0, Qt::CaseInsensitive);
    if (headEnd < 0)
        return 0;
    const QString head = Email::htmlToText(html.left(headEnd).toString()).trimmed();
    if (head.isEmpty())
        return 0;
    // Up to a tag's end, so that no tag is cut in half.
    constexpr qsizetype stretch = 2048;
    // The search runs backwards from 2048 characters past the head's end, or from the last
    // character of shorter HTML. With the head ending at 300 in 5000 characters, it starts at
    // 2348.
    const qsizetype cut = html.lastIndexOf(u'>', qMin(html.size() - 1, headEnd + stretch));
    const QString derived = Email::htmlToText(html.left(cut + 1).toString()).trimmed();
    // The text of the head and of the stretch after it must open the body. A plain part written
    // separately from the HTML normally fails this and keeps its whole start. If the head gives
    // "Offer" and the test passes, 5 is returned.
    return body.startsWith(derived) ? head.size() : 0;
}

// Only the start of the body is decoded; the line feeds are replaced one for one.
template<typename Body>
QString previewFrom(const Body &body, std::optional<QStringView> html)
{
    const qsizetype skip = headTextLength(body, html);
    constexpr qsizetype blanksAfterHead = 256;
    // One character more than the preview needs is read, so that the size test below can tell a
    // cut text from one that just fits. With a skip of 5, up to 5 + 256 + 121 = 382 characters are
    // decoded.
    QString start
        = text(body.left(skip + (skip > 0 ? blanksAfterHead : 0) + Email::previewLength + 1));
    if (skip > 0) {
        // The blanks that parted the head's text from the body go with it, or the preview would
        // open with them.
        qsizetype from = skip;
        while (from < start.size() && start.at(from).isSpace())
            ++from;
        start.remove(0, from);
    }
    if (start.size() > Email::previewLength) {
        start.truncate(Email::previewLength);
        // A cut between the two halves of a surrogate pair would leave a broken character at the
        // end, so the preview then has 119 units instead of 120.
        if (start.back().isHighSurrogate())
            start.chop(1);
    }
    start.replace(u'\n', u' ');
    return start;
}

} // namespace

QString Email::preview() const
{
    // The bodies are empty in this state, so the preview saved by withoutBodies() is the only one
    // to be had.
    if (bodiesInFile)
        return bodiesInFile->preview;
    // The decoded start needs a name of its own: the view passed on the next line points into it
    // and must stay valid during the call.
    const QString html = htmlBody ? htmlBody->left(previewWindow) : QString();
    return previewFrom(body, htmlBody ? std::optional<QStringView>(html) : std::nullopt);
}

QString Email::previewOf(QStringView bodyStart, std::optional<QStringView> htmlStart)
{
    return previewFrom(bodyStart, htmlStart);
}

qsizetype Email::bodyBytes() const
{
    // Text not held in UTF-8 is converted just to be measured, which costs a pass and a temporary
    // copy.
    return (body.isUtf8() ? body.utf8().size() : body.toUtf8().size())
        + (htmlBody ? (htmlBody->isUtf8() ? htmlBody->utf8().size() : htmlBody->toUtf8().size())
                    : 0);
}

Email Email::withoutBodies() const
{
    Email listed = *this;
    // Going on would build the summary anew from an htmlBody that is already empty, and hasHtml
    // would turn false.
    if (bodiesInFile)
        return listed;
    listed.bodiesInFile = BodiesInFile {preview(), htmlBody.has_value()};
    listed.body.clear();
    listed.htmlBody.reset();
    return listed;
}

void Email::addressToEnvelope(const QStringList &recipients)
{
    // The lookup is case-sensitive, so it relies on header names being stored in lower case.
    const auto named = rawHeaders.constFind(QStringLiteral("to"));
    if (recipients.isEmpty() || (named != rawHeaders.cend() && !named->trimmed().isEmpty()))
        return;
    to = recipients;
}

// bodiesInFile is not written: a record from withoutBodies() gives an empty "body" and no
// "htmlBody", so the bodies must be in place before a record is encoded to keep them.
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
    // A missing key reads as an undefined value, which fails its type test just as a wrong type
    // does.
    if (!id.isString() || !from.isString() || !to.isArray() || !subject.isString()
        || !body.isString() || !timestamp.isDouble() || !isRead.isBool() || !rawHeaders.isObject())
        return std::nullopt;
    // HTML is the one optional field: absent and null both mean that the message has none, while
    // an empty string is kept as an HTML body that is present.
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
    // QUuid gives a null id for text it cannot read, so a null id passes only when the text spells
    // it out. The length test turns away the form in braces, which has 38 characters.
    if (text.size() != 36 || (id.isNull() && text != u"00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<QDateTime> Email::timestampFromSeconds(double seconds)
{
    // NaN compares false with everything and would slip past the limit, hence the separate test
    // for finite values. The limit also keeps the milliseconds near 1e16, well within qint64.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13)
        return std::nullopt;
    // For example, 1.5 becomes 1500 ms, and with the offset 978307201500 ms, which is 2001-01-01
    // 00:00:01.5 UTC.
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0) + referenceEpochMSecs,
                                          QTimeZone::utc());
}

double Email::timestampSeconds() const
{
    // Undoes timestampFromSeconds() to the millisecond: 978307201500 ms gives 1.5 again.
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
        // One unreadable record discards the whole list, so a caller never takes a partial list
        // for a complete one. An empty array is still a valid, empty list.
        if (!email)
            return std::nullopt;
        emails.append(std::move(*email));
    }
    return emails;
}

size_t qHash(const Email &email, size_t seed) noexcept
{
    // A missing HTML body and an empty one both hash as an empty MailText, so has_value() is mixed
    // in to tell them apart.
    seed = qHashMulti(seed, email.id, email.from, email.to, email.subject, email.body,
                      email.htmlBody.has_value(), email.htmlBody.value_or(MailText()),
                      email.timestamp, email.isRead);
    // QMap iterates in key order, so equal header maps feed the seed in the same sequence.
    for (auto it = email.rawHeaders.constBegin(); it != email.rawHeaders.constEnd(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}
