// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/httprequest.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QUrl>

#include <algorithm>

namespace {

// Derives readable values from a request record, writes it to JSON and back, and hashes it.
// queryItems checks the whole path first, then splits its query and passes names and values to
// percentDecoded, which reads escapes digit by digit. toJson and fromJson mirror each other, so a
// key changed in one must change in the other. fromJson refuses a damaged object as a whole
// instead of returning a partly filled record.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Percent-decodes one query name or value of printable ASCII; none for a malformed escape.
// Escaped bytes are read as UTF-8 (lossily), as a browser would show them.
std::optional<QString> percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'%') {
            // Narrowing to char loses nothing, because queryItems lets only printable ASCII get
            // this far.
            bytes += char(c);
            continue;
        }
        // Both digits must exist. In "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so it is
        // refused; in "%41" it is at 0 and passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1].unicode());
        const int low = hexValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        // Bytes are gathered before any decoding because one character may span several escapes:
        // "%C3%A9" gives 195 and 169, which only together read as é.
        bytes += char(high * 16 + low);
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return QString::fromUtf8(bytes);
}

bool isUrlReferenceCharacter(QChar c)
{
    // Accepts 0x21 to 0x7e without the characters listed below. The percent sign passes here, and
    // its digits are checked later by percentDecoded.
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7f)
        return false;
    switch (u) {
    case u'"':
    case u'<':
    case u'>':
    case u'\\':
    case u'^':
    case u'`':
    case u'{':
    case u'|':
    case u'}':
        return false;
    default:
        return true;
    }
}

const QString bodyNote = QStringLiteral("The Nginx access log did not capture the request body.");
const QString headerNote = QStringLiteral("Only User-Agent and Referer were captured; cookies, "
                                          "authorization, and custom headers are unavailable.");

} // namespace

QString HttpRequest::shownHostName(const QString &host)
{
    const QString name = host.trimmed();
    // nginx writes a byte beyond ASCII as an escape, which stays as it was logged.
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    if (!ascii || !name.contains(QLatin1String("xn--"), Qt::CaseInsensitive))
        return name;
    // Every ASCII form is decoded, not only those of the registries Qt trusts to show their
    // letters: the local domain is none of them.
    const QString decoded = QUrl::fromAce(name.toLatin1(), QUrl::IgnoreIDNWhitelist);
    // A name that cannot be decoded is shown as logged rather than as a blank.
    return decoded.isEmpty() ? name : decoded;
}

QList<std::pair<QString, QString>> HttpRequest::queryItems() const
{
    QList<std::pair<QString, QString>> items;
    // The part before the question mark is checked too, so one unsuitable character anywhere in
    // the path leaves the list empty.
    for (const QChar c : path) {
        if (!isUrlReferenceCharacter(c))
            return items;
    }
    const qsizetype questionMark = path.indexOf(u'?');
    if (questionMark < 0)
        return items;
    // Only the first question mark starts the query; later ones are data, so "/a?x=1?2" gives x
    // the value "1?2".
    QStringView query = QStringView(path).mid(questionMark + 1);
    // The fragment goes before the split, so that an ampersand inside it cannot start another
    // item.
    if (const qsizetype hash = query.indexOf(u'#'); hash >= 0)
        query = query.left(hash);
    if (query.isEmpty())
        return items;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
    // value. Empty parts are kept: "a=1&&b=2" gives three items, the middle one with an empty name
    // and value.
    for (const QStringView item : query.tokenize(u'&')) {
        // The first equals sign separates name and value: "a=b=c" gives "a" and "b=c".
        const qsizetype equals = item.indexOf(u'=');
        const std::optional<QString> name = percentDecoded(equals < 0 ? item : item.left(equals));
        const std::optional<QString> value
            = equals < 0 ? std::optional<QString>(QString()) : percentDecoded(item.mid(equals + 1));
        // One malformed escape discards the items already gathered as well, so a caller never sees
        // part of a query.
        if (!name || !value)
            return {};
        items.append({*name, *value});
    }
    return items;
}

QStringList HttpRequest::captureNotes() const
{
    QStringList notes;
    const QString upper = method.toUpper();
    // The body note is left out for methods that normally carry no body, and for a record that has
    // one, even an empty one.
    if (!requestBody && upper != u"GET" && upper != u"HEAD" && upper != u"OPTIONS")
        notes << bodyNote;
    if (requestHeaders.isEmpty())
        notes << headerNote;
    return notes;
}

QJsonObject HttpRequest::toJson() const
{
    QJsonObject headers;
    for (auto it = requestHeaders.cbegin(); it != requestHeaders.cend(); ++it)
        headers.insert(it.key(), it.value());
    // The time is written in UTC, so the text does not depend on the zone the timestamp was held
    // in.
    QJsonObject object {
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), path},
        {QStringLiteral("statusCode"), statusCode},
        {QStringLiteral("responseSize"), responseSize},
        {QStringLiteral("durationMs"), durationMs},
        {QStringLiteral("siteName"), siteName},
        {QStringLiteral("host"), host},
        {QStringLiteral("remoteAddr"), remoteAddr},
        {QStringLiteral("userAgent"), userAgent},
        {QStringLiteral("referer"), referer},
        {QStringLiteral("requestHeaders"), headers},
    };
    // Tests for presence, not for content: an empty body is written as an empty string and stays
    // distinct from an unknown one.
    if (requestBody)
        object.insert(QStringLiteral("requestBody"), *requestBody);
    if (!scheme.isEmpty())
        object.insert(QStringLiteral("scheme"), scheme);
    if (serverPort != 0)
        object.insert(QStringLiteral("serverPort"), serverPort);
    return object;
}

std::optional<HttpRequest> HttpRequest::fromJson(const QJsonObject &object)
{
    // The type is tested first because toString turns a value of another type into an empty
    // string, which would hide a damaged record.
    const auto text = [&](const char16_t *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QString::fromUtf16(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const auto number = [&](const char16_t *key) -> std::optional<QJsonValue> {
        const QJsonValue value = object.value(QString::fromUtf16(key));
        if (!value.isDouble())
            return std::nullopt;
        return value;
    };
    HttpRequest r;
    const std::optional<QString> id = text(u"id");
    const std::optional<QString> timestamp = text(u"timestamp");
    const std::optional<QString> method = text(u"method");
    const std::optional<QString> path = text(u"path");
    const std::optional<QJsonValue> status = number(u"statusCode");
    const std::optional<QJsonValue> size = number(u"responseSize");
    const std::optional<QJsonValue> duration = number(u"durationMs");
    const std::optional<QString> siteName = text(u"siteName");
    const std::optional<QString> host = text(u"host");
    const std::optional<QString> remoteAddr = text(u"remoteAddr");
    const std::optional<QString> userAgent = text(u"userAgent");
    const std::optional<QString> referer = text(u"referer");
    const QJsonValue headers = object.value(QStringLiteral("requestHeaders"));
    // The optionals are dereferenced below without another test, so a new required key must be
    // added to this condition too.
    if (!id || !timestamp || !method || !path || !status || !size || !duration || !siteName || !host
        || !remoteAddr || !userAgent || !referer || !headers.isObject())
        return std::nullopt;
    r.id = QUuid::fromString(*id);
    r.timestamp = QDateTime::fromString(*timestamp, Qt::ISODateWithMs);
    // Malformed text yields a null id or an invalid time. A record whose id was never set is
    // therefore written by toJson but refused here.
    if (r.id.isNull() || !r.timestamp.isValid())
        return std::nullopt;
    r.method = *method;
    r.path = *path;
    // Sizes above 2^53 survive only as integers, not through a double.
    r.statusCode = int(status->toInteger());
    r.responseSize = size->toInteger();
    r.durationMs = duration->toDouble();
    r.siteName = *siteName;
    r.host = *host;
    r.remoteAddr = *remoteAddr;
    r.userAgent = *userAgent;
    r.referer = *referer;
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
        // A header that is not a string refuses the whole record instead of being dropped
        // silently.
        if (!it.value().isString())
            return std::nullopt;
        r.requestHeaders.insert(it.key(), it.value().toString());
    }
    const QJsonValue body = object.value(QStringLiteral("requestBody"));
    if (body.isString())
        r.requestBody = body.toString();
    else if (!body.isUndefined() && !body.isNull())
        return std::nullopt;
    // Records written before these keys existed say nothing of where they were made.
    const QJsonValue scheme = object.value(QStringLiteral("scheme"));
    const QJsonValue port = object.value(QStringLiteral("serverPort"));
    if ((!scheme.isUndefined() && !scheme.isString()) || (!port.isUndefined() && !port.isDouble()))
        return std::nullopt;
    // A missing key reads as an empty string here and as 0 for the port, the same values that make
    // toJson leave the keys out.
    r.scheme = scheme.toString();
    r.serverPort = int(port.toInteger());
    return r;
}

size_t qHash(const HttpRequest &r, size_t seed)
{
    // The map iterates in key order, so equal header maps fold into the same number however they
    // were filled.
    size_t headers = 0;
    for (auto it = r.requestHeaders.cbegin(); it != r.requestHeaders.cend(); ++it)
        headers = qHashMulti(headers, it.key(), it.value());
    // Equal records must hash alike, so only values that operator== compares belong here. Presence
    // of the body is hashed beside its text because a missing and an empty body are unequal but
    // share the same fallback text.
    return qHashMulti(seed, r.id, r.timestamp, r.method, r.path, r.statusCode, r.responseSize,
                      r.durationMs, r.siteName, r.host, r.remoteAddr, r.userAgent, r.referer,
                      r.scheme, r.serverPort, headers, r.requestBody.has_value(),
                      r.requestBody.value_or(QString()));
}
