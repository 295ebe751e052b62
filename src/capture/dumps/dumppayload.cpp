// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumppayload.h"

#include "capture/textfields.h"
#include "platform/randomids.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace DumpPayload {

namespace {

// Gathers the bytes of one request until it is complete, then turns them into a dump entry and the
// status of the reply. RequestReader::append() collects the bytes and looks for the end of an HTTP
// head, whose declared length tells when to stop. finish() takes the whole request, turns away
// what seems to come from a web page, and hands either the body or the full text to
// parsePayload(), so HTTP and plain text end in the same parser. httpResponse() writes out a
// status as a complete reply.
const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless, a sequence cut off at the end of the bytes is an error instead of being held over
    // for a next call. The text has to be converted before hasError() is asked, since the
    // conversion is what sets it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Holds a value in every case, which parsePayload() relies on when it dereferences the result: an
// unknown name on the wire is filed as a plain dump, while DumpEntry::fromJson() rejects it.
std::optional<DumpCategory> categoryOrDump(const QString &value)
{
    return DumpCategories::fromRawValue(value).value_or(DumpCategory::dump);
}

// Compares the host without its port: "localhost:8000" is cut at the last colon, "[::1]:8000" is
// read between its brackets. An unclosed bracket or an empty host is not loopback.
bool isLoopbackHost(QStringView hostAndPort)
{
    QStringView host = hostAndPort;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        host = host.sliced(1, close - 1);
    } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
        host = host.first(colon);
    }
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"127.0.0.1"
        || host == u"::1";
}

// The host of a Referer URL ("http://127.0.0.1:8000/x" gives "127.0.0.1:8000").
QStringView refererHost(QStringView referer)
{
    const qsizetype scheme = referer.indexOf(u"://");
    if (scheme < 0)
        return {};
    QStringView rest = referer.sliced(scheme + 3);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    rest = rest.first(end);
    // What stands before the last @ is user information, not the host: "user@host:80" gives
    // "host:80". The path was cut off first, so an @ in it does not count.
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0)
        rest = rest.sliced(at + 1);
    return rest;
}

// A browser adds Origin to the requests a page's script or form sends (but
// not to a no-cors fetch), names in Host the host of the URL it was given,
// tells in Sec-Fetch-Site whether the request crosses sites, and names the
// page in Referer unless told not to.
bool comesFromWebPage(QStringView head)
{
    // Splitting at the newline and dropping a carriage return reads both kinds of line ending, as
    // finish() accepts heads with either.
    for (QStringView line : head.tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView name = TextFields::trimSpacesAndTabs(line.first(colon));
        const QStringView value = TextFields::trimSpacesAndTabs(line.sliced(colon + 1));
        // The presence of Origin is enough, even if it names a loopback host.
        if (name.compare(u"origin", Qt::CaseInsensitive) == 0)
            return true;
        if (name.compare(u"host", Qt::CaseInsensitive) == 0 && !isLoopbackHost(value))
            return true;
        // A request between two sites of the same domain ("same-site") counts as a page's, too.
        if (name.compare(u"sec-fetch-site", Qt::CaseInsensitive) == 0
            && value.compare(u"none", Qt::CaseInsensitive) != 0
            && value.compare(u"same-origin", Qt::CaseInsensitive) != 0)
            return true;
        // A Referer without "://" yields an empty host and so counts as foreign.
        if (name.compare(u"referer", Qt::CaseInsensitive) == 0
            && !isLoopbackHost(refererHost(value)))
            return true;
    }
    return false;
}

// "METHOD target HTTP/x": a request of any method, not only the four the
// server answers.
bool looksLikeRequestLine(QStringView text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    // "OPTIONS / HTTP/1.1" gives exactly three words; a doubled space gives an empty fourth one
    // and fails.
    const QList<QStringView> words = text.first(end).split(u' ');
    if (words.size() != 3 || words[0].isEmpty() || words[0].size() > 20)
        return false;
    for (const QChar c : words[0]) {
        if (c < u'A' || c > u'Z')
            return false;
    }
    return words[2].startsWith(u"HTTP/");
}

} // namespace

// Takes a whole header line or the bare value: "Content-Length: 42", "42:" and "42" all hand "42"
// to the number parser.
std::optional<qint64> contentLength(QStringView line)
{
    QStringView value = line;
    if (const qsizetype colon = line.indexOf(u':'); colon >= 0) {
        value = line.sliced(colon + 1);
        if (value.isEmpty())
            value = line.first(colon);
    }
    return TextFields::decimalInteger<qint64>(TextFields::trimSpacesAndTabs(value));
}

// The space after each name makes it a whole word, so text that merely starts with the same
// letters is not taken for HTTP.
bool beginsWithHttpMethod(QStringView text)
{
    return text.startsWith(u"POST ") || text.startsWith(u"GET ") || text.startsWith(u"PUT ")
        || text.startsWith(u"PATCH ");
}

bool beginsWithHttpMethod(QByteArrayView bytes)
{
    return bytes.startsWith("POST ") || bytes.startsWith("GET ") || bytes.startsWith("PUT ")
        || bytes.startsWith("PATCH ");
}

std::optional<DumpEntry> parsePayload(const QString &text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(QStringView(text).sliced(start, i - start));
            start = i + 1;
        }
    }
    // Asked before the last piece is added, after which the list could not be empty: text without
    // any line break is not a payload.
    if (lines.isEmpty())
        return std::nullopt;
    lines.append(QStringView(text).sliced(start));

    DumpCategory category = DumpCategory::dump;
    QString file = QStringLiteral("unknown");
    qint64 lineNumber = 0;
    QString siteName = QStringLiteral("unknown");

    const QString categoryPrefix = QStringLiteral("CATEGORY:");
    const QString filePrefix = QStringLiteral("FILE:");
    const QString sitePrefix = QStringLiteral("SITE:");

    const qsizetype headerLimit = std::min<qsizetype>(3, lines.size());
    qsizetype first = 0;
    for (; first < headerLimit; ++first) {
        const QStringView line = lines[first];
        if (line.startsWith(categoryPrefix)) {
            category = *categoryOrDump(line.toString().remove(categoryPrefix));
        } else if (line.startsWith(filePrefix)) {
            const QStringList fields = line.toString().remove(filePrefix).split(u':');
            // Without a second field the whole line is passed over, and file and line keep their
            // defaults.
            if (fields.size() >= 2) {
                file = fields[0];
                // A number the stored form could not keep counts as no line, like text does.
                lineNumber = TextFields::decimalInteger<qint64>(fields[1]).value_or(0);
                if (lineNumber > DumpEntry::maximumLine || lineNumber < -DumpEntry::maximumLine)
                    lineNumber = 0;
            }
        } else if (line.startsWith(sitePrefix)) {
            siteName = line.toString().remove(sitePrefix);
        } else {
            break;
        }
    }

    QString content;
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (i > first)
            content += u'\n';
        content += lines[i];
    }
    // A stray blank line (a probe, a keep-alive) is not a dump.
    if (std::all_of(content.cbegin(), content.cend(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;

    // The sender supplies neither an id nor a time; both are made on receipt.
    return DumpEntry(RandomIds::next(), QDateTime::currentDateTimeUtc(), category, file,
                     lineNumber, content, siteName);
}

QByteArray httpResponse(int status)
{
    QByteArray reason;
    switch (status) {
    case 202:
        reason = "Accepted";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    default:
        // Any other status is sent as 400, so the number and the reason always agree.
        status = 400;
        reason = "Bad Request";
        break;
    }
    const QByteArray body = status == 202 ? QByteArrayLiteral("{\"accepted\":true}")
                                          : QByteArrayLiteral("{\"accepted\":false}");
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

RequestReader::Step RequestReader::append(const char *data, qsizetype size)
{
    m_bytes.append(data, size);
    // Checked on every call before anything else, which also bounds a request that declares no
    // length. Exactly the maximum is still allowed.
    if (m_bytes.size() > m_maxBytes)
        return Step::tooLarge;
    if (!m_settled && !m_headFound) {
        // Start three bytes back: the terminator may straddle two receives.
        const qsizetype at = m_bytes.indexOf(headTerminator, m_searchFrom);
        if (at < 0) {
            m_searchFrom = std::max<qsizetype>(0, m_bytes.size() - (headTerminator.size() - 1));
            return Step::more;
        }
        m_headFound = true;
        const Step step = examineHead(at);
        // On `more` it goes on to the check below, because the body may have arrived together with
        // the head.
        if (step != Step::more)
            return step;
    }
    if (m_settled && m_bytes.size() >= m_expected)
        return Step::complete;
    return Step::more;
}

RequestReader::Step RequestReader::examineHead(qsizetype headEnd)
{
    // The first terminator never moves, so the head is examined once; without
    // a usable length the request is read to its end like plain text.
    const QString head = decodeUtf8(QByteArrayView(m_bytes).first(headEnd)).value_or(QString());
    m_isHttp = beginsWithHttpMethod(head);
    std::optional<qint64> declared;
    for (QStringView line : QStringView(head).tokenize(u"\r\n")) {
        // Only the first such line counts; if its value is unusable, later ones are not tried.
        if (line.toString().toLower().startsWith(u"content-length:")) {
            declared = contentLength(line);
            break;
        }
    }
    if (!declared)
        return Step::more;
    // Refuses an oversized body by its declared length, before it has been received.
    if (*declared > m_maxBytes)
        return Step::tooLarge;
    m_settled = true;
    // Counts from the start of the request: a head of 60 bytes, the 4 of the terminator and a body
    // of 20 make 84.
    m_expected = qint64(headEnd + headTerminator.size()) + *declared;
    return Step::more;
}

Outcome finish(const QByteArray &request, bool isHttp)
{
    Outcome outcome;
    const std::optional<QString> text = decodeUtf8(request);
    if (!text) {
        outcome.replyStatus = isHttp ? 400 : 0;
        return outcome;
    }
    QString payload = *text;
    const bool served = beginsWithHttpMethod(*text);
    if (served || looksLikeRequestLine(*text)) {
        qsizetype bodyStart = -1;
        // The two offsets are the lengths of the separators. Bare newlines are tried only when
        // there is no blank line with carriage returns.
        qsizetype headEnd = text->indexOf(QStringLiteral("\r\n\r\n"));
        if (headEnd >= 0) {
            bodyStart = headEnd + 4;
        } else if (headEnd = text->indexOf(QStringLiteral("\n\n")); headEnd >= 0) {
            bodyStart = headEnd + 2;
        }
        // Without a blank line the whole text is examined as the head, and it also stays the
        // payload.
        const QStringView head
            = bodyStart >= 0 ? QStringView(*text).first(headEnd) : QStringView(*text);
        // Other methods are filed whole, so a browser's preflight or HEAD
        // request would otherwise put a page's words in the console.
        if (comesFromWebPage(head)) {
            outcome.replyStatus = isHttp ? 400 : 0;
            return outcome;
        }
        if (served && bodyStart >= 0)
            payload = text->sliced(bodyStart);
    }
    outcome.entry = parsePayload(payload);
    // A request that was read well but holds no dump is answered with 400, like an undecodable
    // one.
    if (isHttp)
        outcome.replyStatus = outcome.entry ? 202 : 400;
    return outcome;
}

} // namespace DumpPayload
