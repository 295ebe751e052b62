// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookrequest.h"

#include "capture/textfields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <limits>

namespace WebhookHttp {

namespace {

// RequestReader and parseRequest both cut at the first occurrence of these four bytes, so they
// agree on where the body begins.
const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");

QByteArray jsonString(const QString &text)
{
    // A one-element array is the shortest way to Qt's JSON string escaping.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    // Drops the brackets around the single element: the text a"b serialises as ["a\"b"], which
    // leaves "a\"b" with its quotes and escapes.
    return array.mid(1, array.size() - 2);
}

} // namespace

QString normalizedEndpoint(const QString &endpoint)
{
    // Trimmed before and again after the query is cut, because the cut can expose a trailing
    // blank: "hooks ?x=1" becomes "hooks " and then "hooks", which ends as "/hooks".
    QString text = endpoint.trimmed();
    // Blanks or a wildcard in front of a query count like the whole text, so
    // that a normalised endpoint normalises to itself.
    if (const qsizetype query = text.indexOf(u'?'); query >= 0)
        text = text.first(query).trimmed();
    if (text.isEmpty() || text == u"*" || text == u"/*")
        return QStringLiteral("/");
    if (!text.startsWith(u'/'))
        text.prepend(u'/');
    return text;
}

bool acceptsPath(const QString &path, const QString &normalizedEndpoint)
{
    // "/" is what normalizedEndpoint makes of an empty or wildcard endpoint, so it stands for
    // every path and not just the root.
    if (normalizedEndpoint == u"/")
        return true;
    const qsizetype query = path.indexOf(u'?');
    // The comparison is exact and case-sensitive: "/webhooks?id=1" matches "/webhooks", while
    // "/webhooks/" and "/Webhooks" do not.
    return QStringView(path).first(query >= 0 ? query : path.size()) == normalizedEndpoint;
}

QByteArray okReply()
{
    // The length is written by hand: {"ok":true} is 11 bytes, so body and number must change
    // together or the client waits for more or reads too little.
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: 11\r\n\r\n{\"ok\":true}");
}

QByteArray notFoundReply(const QString &normalizedEndpoint)
{
    const QByteArray body = "{\"error\":\"endpoint not configured\",\"expected\":"
        + jsonString(normalizedEndpoint) + '}';
    // The size is taken from the encoded bytes after escaping, so an endpoint with quotes or
    // non-ASCII characters still gets a matching length.
    return "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray tooLargeReply()
{
    return QByteArrayLiteral(
        "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

QByteArray timeoutReply()
{
    return QByteArrayLiteral(
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

RequestReader::Step RequestReader::append(const char *data, qsizetype size)
{
    m_bytes.append(data, size);
    if (!m_headParsed) {
        // Three bytes back: the terminator may straddle two reads.
        const qsizetype at = m_bytes.indexOf(headTerminator, m_searchFrom);
        // With 100 bytes and no terminator the next search starts at 97, the earliest place where
        // a terminator ending in a new byte could begin.
        if (at >= 0)
            parseHead(at);
        else
            m_searchFrom = std::max<qsizetype>(0, m_bytes.size() - (headTerminator.size() - 1));
    }
    // Without a declared length this reader never reports completion; it keeps answering more
    // until the size limit, and the caller has to decide when the request has ended.
    if (m_declaredLength) {
        // Saturate: a declared length near the 64-bit limit can never complete.
        const qint64 length = *m_declaredLength;
        // With the body at offset 100 and a length of 20, the request is complete at 120 bytes.
        // The limit is tested by subtraction because the sum itself could overflow.
        const bool complete = length > std::numeric_limits<qint64>::max() - m_bodyOffset
            ? false
            : qint64(m_bytes.size()) >= m_bodyOffset + length;
        if (complete)
            return Step::complete;
    }
    // Tested after completeness, so a request finished by this very read is accepted even if it
    // passes the limit. Exactly m_maxBytes is still allowed.
    if (m_bytes.size() > m_maxBytes)
        return Step::tooLarge;
    return Step::more;
}

void RequestReader::parseHead(qsizetype headEnd)
{
    // Set even when no length is found, so append parses the head only once and headComplete turns
    // true.
    m_headParsed = true;
    m_bodyOffset = headEnd + headTerminator.size();
    // Decoded with replacement: a stray byte in some other header must not
    // hide the length and keep the sender waiting for the time-out.
    const QString head = QString::fromUtf8(QByteArrayView(m_bytes).first(headEnd));
    const QString prefix = QStringLiteral("content-length:");
    for (QStringView line : QStringView(head).tokenize(u"\r\n")) {
        // Header names are case-insensitive; lowering the whole line does not alter the digits of
        // the value.
        const QString lower = line.toString().toLower();
        if (lower.startsWith(prefix))
            m_declaredLength
                = TextFields::decimalInteger<qint64>(TextFields::trimSpacesAndTabs(QStringView(lower).sliced(prefix.size())));
    }
}

Request parseRequest(const QByteArray &bytes)
{
    Request request;
    QByteArrayView headBytes = bytes;
    // Without a terminator all bytes count as head and the body stays empty, so a request cut
    // short still yields an entry.
    if (const qsizetype end = bytes.indexOf(headTerminator); end >= 0) {
        headBytes = headBytes.first(end);
        request.body = bytes.sliced(end + headTerminator.size());
    }
    const QString head = QString::fromUtf8(headBytes);

    bool firstLine = true;
    bool requestLineRead = false;
    for (QStringView line : QStringView(head).tokenize(u"\r\n")) {
        if (firstLine) {
            firstLine = false;
            const QList<QStringView> parts = line.split(u' ');
            // Method and path are enough; a missing HTTP version is tolerated.
            if (parts.size() >= 2) {
                request.method = parts[0].toString();
                request.path = parts[1].toString();
                requestLineRead = true;
            }
            // The first line is never tried as a header, even when it is malformed and contains a
            // colon.
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        // A repeated name keeps its last value. The map's keys are case-sensitive, so spellings
        // that differ in case stay separate entries.
        request.headers.insert(TextFields::trimSpacesAndTabs(line.first(colon)).toString(),
                               TextFields::trimSpacesAndTabs(line.sliced(colon + 1)).toString());
    }
    // Reached for empty input or a first line without a space.
    if (!requestLineRead) {
        request.method = QStringLiteral("POST");
        request.path = QStringLiteral("/");
    }
    return request;
}

bool isLocalReplayURL(const QUrl &url, const QString &localDomain)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    // The leading dot in each suffix matters: "shop.test" passes, "mytest" does not. QUrl gives an
    // IPv6 host without its brackets, hence the bare "::1".
    if (host == u"localhost" || host.endsWith(u".localhost") || host.endsWith(u".test")
        || host == u"127.0.0.1" || host == u"::1")
        return true;
    const QString domain = localDomain.trimmed().toLower();
    // An empty domain must not count, since the suffix would then be a lone dot. With "dev.local",
    // "shop.dev.local" passes but "dev.local" itself does not.
    return !domain.isEmpty() && host.endsWith(u'.' + domain);
}

bool isStrippedReplayHeader(const QString &name)
{
    static const QSet<QString> stripped = {
        QStringLiteral("host"),
        QStringLiteral("content-length"),
        QStringLiteral("connection"),
        QStringLiteral("transfer-encoding"),
        QStringLiteral("upgrade"),
        QStringLiteral("authorization"),
        QStringLiteral("proxy-authorization"),
        QStringLiteral("cookie"),
        QStringLiteral("set-cookie"),
        QStringLiteral("x-api-key"),
        QStringLiteral("x-auth-token"),
        QStringLiteral("x-access-token"),
        QStringLiteral("stripe-signature"),
        QStringLiteral("x-hub-signature"),
        QStringLiteral("x-hub-signature-256"),
        QStringLiteral("x-signature"),
    };
    // Folding case and underscores lets one spelling cover the variants: "X_Api_Key" is looked up
    // as "x-api-key".
    const QString key = name.toLower().replace(u'_', u'-');
    // The patterns catch vendor-specific names missing from the set, such as "x-shop-signature" or
    // "x-csrf-token"; "-token" counts only at the end of the name.
    return stripped.contains(key) || key.contains(u"api-key") || key.contains(u"authorization")
        || key.contains(u"signature") || key.endsWith(u"-token");
}

QByteArray replayOutcomeBody(const QByteArray &replayedBody, int status, const QByteArray &response,
                             bool truncated)
{
    QByteArray result
        = replayedBody + "\n\n--- replay response: " + QByteArray::number(status) + " ---\n";
    // A stateful decoder keeps an incomplete last character back instead of
    // calling it an error, which only a cut-off response may end with.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           truncated ? QStringDecoder::Flag::Default
                                     : QStringDecoder::Flag::Stateless);
    // The decoder runs lazily, when its result is converted to QString, so this conversion has to
    // come before hasError is asked.
    const QString text = decoder(response);
    // A response that is not valid UTF-8 is left out entirely; the separator line with the status
    // remains.
    if (decoder.hasError())
        return result;
    constexpr int maxCharacters = 2000;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = text.size();
    // Counts graphemes, not UTF-16 units, so the cut never splits an emoji or a letter from its
    // accent. Each step lands on the end of one character; a shorter text runs out first and is
    // kept whole.
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == maxCharacters) {
            end = graphemes.position();
            break;
        }
    }
    return result + QStringView(text).first(end).toUtf8();
}

WebhookEntry sampleEntry(const QString &endpoint, int port)
{
    WebhookEntry entry;
    // A fresh id keeps repeated samples distinct in the list.
    entry.id = QUuid::createUuid();
    entry.timestamp = QDateTime::currentDateTimeUtc();
    entry.method = QStringLiteral("POST");
    // Only the leading slash is added here; unlike normalizedEndpoint, blanks and a query stay as
    // given.
    entry.path = endpoint.startsWith(u'/') ? endpoint : u'/' + endpoint;
    // On a replay, isStrippedReplayHeader drops Host and Stripe-Signature from these, while
    // Content-Type and User-Agent pass.
    entry.headers = {
        {QStringLiteral("Host"), QStringLiteral("127.0.0.1:") + QString::number(port)},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
        {QStringLiteral("User-Agent"), QStringLiteral("Stripe/1.0 WebhookSigner")},
        {QStringLiteral("Stripe-Signature"),
         QStringLiteral("t=1672531199,v1=31d0e7a2c4b8f6095e1a3c7d2b")},
    };
    entry.body = QByteArrayLiteral("{\n  \"event\": \"charge.succeeded\",\n  \"data\": {\n"
                                   "    \"id\": \"ch_3N1a2b3c4d\",\n    \"amount\": 4900,\n"
                                   "    \"currency\": \"usd\",\n"
                                   "    \"customer\": \"cus_987654321\",\n"
                                   "    \"status\": \"succeeded\"\n  }\n}");
    entry.sourceIP = QStringLiteral("127.0.0.1");
    return entry;
}

} // namespace WebhookHttp
