// SPDX-License-Identifier: GPL-3.0-or-later
// The MIME reading of a caught message: headers, the walk through its parts, transfer
// encodings. The texts inside (charsets, encoded words, dates, addresses) are read in mimetext.cpp.
#include "capture/mail/email.h"
#include "capture/mail/jsonescapes.h"
#include "capture/mail/mimetext.h"
#include "platform/randomids.h"

#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <utility>

using MimeText::decodeBase64;
using MimeText::decodeUndeclared;
using MimeText::isBlank;
using MimeText::isWhiteSpace;
using MimeText::trimBlanks;
using MimeText::trimmedBy;
using MimeText::trimmedViewBy;

bool MimeText::isBlank(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u'\t' || u == u' ';
    return c.category() == QChar::Separator_Space;
}

bool MimeText::isWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85 || u == u' ')
        return true;
    if (u < 0x80)
        return false;
    const QChar::Category category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

QString MimeText::trimBlanks(const QString &text)
{
    return trimmedBy(text, isBlank);
}

namespace {

// White space cut from both ends of a text of its own, in place: a body may be tens of
// megabytes, and a copy of it costs as much as decoding it.
QString trimWhiteSpace(QString &&text)
{
    qsizetype end = text.size();
    while (end > 0 && isWhiteSpace(text.at(end - 1)))
        --end;
    qsizetype begin = 0;
    while (begin < end && isWhiteSpace(text.at(begin)))
        ++begin;
    text.truncate(end);
    if (begin > 0)
        text.remove(0, begin);
    return std::move(text);
}

// A header's name in lower case: in one piece when it is ASCII, as names are.
QString lowerCase(QStringView name)
{
    QString lower(name.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(lower.data());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return name.toString().toLower();
        *out++ = MimeText::lowerAscii(u);
    }
    return lower;
}

// A transfer encoding's name as it is compared: trimmed, in lower case; empty when none is given.
QString encodingName(const std::optional<QString> &value)
{
    return value ? lowerCase(trimmedViewBy(*value, isWhiteSpace)) : QString();
}

// The parts as one text, a lone part without a copy.
QString joined(QStringList &&parts)
{
    if (parts.size() == 1)
        return std::move(parts.first());
    return parts.join(u'\n');
}

// CR LF to LF in one pass from `p` to `end` into `out`, which may be `p` itself; a lone CR
// stays. The end of what was written.
char *copyWithLfLineEnds(const char *p, const char *const end, char *out)
{
    while (p < end) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        const char *const stop = cr ? cr : end;
        std::memmove(out, p, size_t(stop - p));
        out += stop - p;
        if (!cr)
            break;
        if (cr + 1 == end || cr[1] != '\n')
            *out++ = '\r';
        p = cr + 1;
    }
    return out;
}

QByteArray normalizedLineEnds(QByteArrayView text)
{
    QByteArray result(text.size(), Qt::Uninitialized);
    const char *end = copyWithLfLineEnds(text.data(), text.data() + text.size(), result.data());
    result.truncate(end - result.constData());
    return result;
}

// The text with LF line ends: the text itself when it has no CR LF (no copy),
// otherwise a normalised copy kept in `storage`.
QByteArrayView withLfLineEnds(QByteArrayView text, QByteArray &storage)
{
    if (text.indexOf(QByteArrayView("\r\n")) < 0)
        return text;
    storage = normalizedLineEnds(text);
    return storage;
}

// Header block and body of an entity: split at the first blank line; without
// one, the whole text is the body.
std::pair<QByteArrayView, QByteArrayView> splitEntity(QByteArrayView text)
{
    const qsizetype gap = text.indexOf(QByteArrayView("\n\n"));
    if (gap < 0)
        return {QByteArrayView(), text};
    return {text.first(gap), text.sliced(gap + 2)};
}

// The parts of a multipart body that already has LF line ends, as views into it (see
// Email::splitMultipart): each from the line after its delimiter up to the line break before the
// next delimiter, which belongs to that delimiter. The part's own line breaks stay: a blank line
// right above the next delimiter is what ends the header block of a part with an empty body.
QList<QByteArrayView> multipartPieces(QByteArrayView text, const QString &boundary)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    while (true) {
        const qsizetype at = text.indexOf(delimiter, start);
        if (at < 0)
            break;
        pieces.append(text.sliced(start, at - start));
        start = at + delimiter.size();
    }
    pieces.append(text.sliced(start));

    QList<QByteArrayView> parts;
    if (pieces.size() < 2)
        return parts;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        QByteArrayView piece = pieces.at(i);
        if (piece.startsWith("--"))
            continue;
        // The rest of the delimiter's line (padding) goes with its line break.
        if (const qsizetype lineEnd = piece.indexOf('\n'); lineEnd >= 0)
            piece = piece.sliced(lineEnd + 1);
        if (piece.endsWith('\n'))
            piece.chop(1);
        if (!piece.isEmpty())
            parts.append(piece);
    }
    return parts;
}

// Header block and body of a part. A part without headers begins with the blank line that ends
// them; a header block that ends right at the next delimiter, whose line break the blank line
// then is, has no body after it.
std::pair<QByteArrayView, QByteArrayView> splitPart(QByteArrayView part)
{
    if (part.startsWith('\n'))
        return {QByteArrayView(), part.sliced(1)};
    if (part.indexOf(QByteArrayView("\n\n")) < 0 && part.endsWith('\n')
        && part.first(part.indexOf('\n')).contains(':'))
        return {part.first(part.size() - 1), QByteArrayView()};
    return splitEntity(part);
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
        || c == '/' || c == '=';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<QString> headerValue(const Email::HeaderMap &headers, const QString &name)
{
    const auto it = headers.constFind(name);
    if (it == headers.constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace

// Standard base64 with padding, skipping everything outside the alphabet.
// What remains must form whole groups of four with padding only at the end.
std::optional<QByteArray> MimeText::decodeBase64(QByteArrayView text)
{
    QByteArray filtered;
    filtered.reserve(text.size());
    for (const char c : text) {
        if (isBase64Character(c))
            filtered.append(c);
    }
    if (filtered.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = filtered.indexOf('=');
    if (padding >= 0) {
        if (padding < filtered.size() - 2)
            return std::nullopt;
        for (qsizetype i = padding; i < filtered.size(); ++i) {
            if (filtered.at(i) != '=')
                return std::nullopt;
        }
    }
    auto result = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

void Email::normalizeLineEnds(QByteArray &raw)
{
    const qsizetype first = raw.indexOf("\r\n");
    if (first < 0)
        return;
    char *const data = raw.data();
    const char *end = copyWithLfLineEnds(data + first, data + raw.size(), data + first);
    raw.truncate(end - data);
}

namespace {

// The body of a message of one part whose text is its bytes as they stand: not multipart, not a
// forwarded message, not HTML, sent without base64 or quoted-printable, declaring no charset or
// UTF-8 or ASCII, and valid UTF-8. That is most mail a site sends, and reading it through
// UTF-16 and back would give the same bytes, trimmed of white space at either end, at the cost
// of two copies of a body that may be megabytes. Nothing when any of that does not hold, or when
// an end is a character outside ASCII (it may be white space of its own).
std::optional<QByteArrayView> bodyAsItStands(const Email::HeaderMap &headers, QByteArrayView body,
                                             bool allAscii)
{
    const Email::ContentType type
        = Email::parseContentType(headerValue(headers, u"content-type"_qs));
    if (type.mediaType.startsWith(u"multipart/") || type.mediaType == u"message/rfc822"
        || type.mediaType == u"text/html")
        return std::nullopt;
    const QString encoding = encodingName(headerValue(headers, u"content-transfer-encoding"_qs));
    if (encoding == u"base64" || encoding == u"quoted-printable")
        return std::nullopt;
    const auto charset = type.parameters.constFind(u"charset"_qs);
    if (charset != type.parameters.constEnd()) {
        QString name = charset->toLower();
        name.remove(u'"');
        // Text in another set may be valid UTF-8 too and still mean something else: ISO-2022-JP
        // is all ASCII.
        if (name != u"utf-8" && name != u"utf8" && name != u"us-ascii" && name != u"ascii")
            return std::nullopt;
    }
    const auto isSpace = [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    qsizetype begin = 0;
    qsizetype end = body.size();
    while (end > 0 && isSpace(body.at(end - 1)))
        --end;
    while (begin < end && isSpace(body.at(begin)))
        ++begin;
    const QByteArrayView text = body.sliced(begin, end - begin);
    if (!text.isEmpty()
        && (static_cast<unsigned char>(text.front()) >= 0x80
            || static_cast<unsigned char>(text.back()) >= 0x80))
        return std::nullopt;
    if (!allAscii && !text.isValidUtf8())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<Email> Email::recordOf(std::optional<ParsedMessage> parsed)
{
    if (!parsed)
        return std::nullopt;
    const HeaderMap &headers = parsed->headers;
    Email email;
    email.id = RandomIds::next();
    email.from = headerValue(headers, u"from"_qs).value_or(u"unknown"_qs);
    email.to = splitRecipients(headerValue(headers, u"to"_qs).value_or(u"unknown"_qs));
    email.subject = headerValue(headers, u"subject"_qs).value_or(u"(No Subject)"_qs);
    email.body = std::move(parsed->body);
    email.htmlBody = std::move(parsed->htmlBody);
    email.timestamp
        = parseDate(headers.value(u"date"_qs)).value_or(QDateTime::currentDateTimeUtc());
    email.isRead = false;
    email.rawHeaders = headers;
    return email;
}

std::optional<Email> Email::fromRawMessage(QByteArrayView raw)
{
    return recordOf(parse(raw));
}

std::optional<Email> Email::fromLfMessage(QByteArray text, Copied copied,
                                          qsizetype *bodyEscapedLength)
{
    if (bodyEscapedLength)
        *bodyEscapedLength = -1;
    if (text.isEmpty())
        return std::nullopt;
    const auto [headerBlock, body] = splitEntity(text);
    HeaderMap headers = parseHeaders(headerBlock);
    if (const std::optional<QByteArrayView> plain
        = bodyAsItStands(headers, body, copied.allAscii)) {
        ParsedMessage message;
        message.headers = std::move(headers);
        std::optional<Email> email = recordOf(std::move(message));
        const qsizetype begin = plain->data() - text.constData();
        const qsizetype end = begin + plain->size();
        // The message's count less that of what is cut off around the body: its headers and
        // the blanks at its ends.
        if (bodyEscapedLength && copied.jsonEscapes >= 0)
            *bodyEscapedLength = 2 + plain->size() + copied.jsonEscapes
                - JsonEscapes::added(text.constData(), begin)
                - JsonEscapes::added(text.constData() + end, text.size() - end);
        // A large body keeps the message's own room: cutting the headers off its front moves
        // no byte, where a copy would hold a second copy of the message while it is made. A
        // small one, which may be listed for long, takes room of its exact size.
        constexpr qsizetype ownRoomFrom = 64 * 1024;
        if (plain->size() < ownRoomFrom) {
            email->body = MailText::fromValidUtf8(plain->toByteArray());
            return email;
        }
        text.truncate(end);
        text.remove(0, begin);
        email->body = MailText::fromValidUtf8(std::move(text));
        return email;
    }
    return recordOf(parseLf(text));
}

std::optional<Email::ParsedMessage> Email::parse(QByteArrayView raw)
{
    QByteArray storage;
    return parseLf(withLfLineEnds(raw, storage));
}

std::optional<Email::ParsedMessage> Email::parseLf(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto [headerBlock, body] = splitEntity(text);

    ParsedMessage message;
    message.headers = parseHeaders(headerBlock);

    QStringList plainParts;
    QStringList htmlParts;
    walkPart(message.headers, body, plainParts, htmlParts, 0);

    if (!htmlParts.isEmpty())
        message.htmlBody = trimWhiteSpace(joined(std::move(htmlParts)));
    if (!plainParts.isEmpty()) {
        message.body = trimWhiteSpace(joined(std::move(plainParts)));
    } else if (message.htmlBody) {
        message.body = trimWhiteSpace(htmlToText(*message.htmlBody));
    } else {
        // Only now, as it is needed: for a message with text parts the whole
        // decoded body is never used, and it may be large.
        const ContentType type = parseContentType(headerValue(message.headers, u"content-type"_qs));
        // A message of parts none of which is text (attachments only) has no text: its
        // delimiters, part headers and base64 are none.
        const QString boundary = type.parameters.value(u"boundary"_qs);
        if (type.mediaType.startsWith(u"multipart/") && !boundary.isEmpty()) {
            QByteArray storage;
            if (!multipartPieces(withLfLineEnds(body, storage), boundary).isEmpty())
                return message;
        }
        const auto charset = type.parameters.constFind(u"charset"_qs);
        message.body = trimWhiteSpace(decodeBody(
            body, headerValue(message.headers, u"content-transfer-encoding"_qs),
            charset == type.parameters.constEnd() ? std::nullopt : std::optional(charset.value())));
    }
    return message;
}

Email::HeaderMap Email::parseHeaders(QByteArrayView block)
{
    // Line by line: one header in raw Latin-1 must not change how the others
    // read.
    QStringList unfolded;
    for (qsizetype start = 0;;) {
        const qsizetype end = block.indexOf('\n', start);
        QString line
            = decodeUndeclared(block.sliced(start, (end < 0 ? block.size() : end) - start));
        if (!unfolded.isEmpty() && (line.startsWith(u' ') || line.startsWith(u'\t')))
            unfolded.last() += u' ' + trimBlanks(line);
        else
            unfolded.append(std::move(line));
        if (end < 0)
            break;
        start = end + 1;
    }

    HeaderMap headers;
    for (const QString &line : std::as_const(unfolded)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = lowerCase(trimmedViewBy(QStringView(line).first(colon), isWhiteSpace));
        if (name.isEmpty())
            continue;
        const QString value = decodeEncodedWords(
            trimmedViewBy(QStringView(line).sliced(colon + 1), isWhiteSpace).toString());
        auto it = headers.find(name);
        if (it != headers.end())
            it.value() += u", "_qs + value;
        else
            headers.insert(name, value);
    }
    return headers;
}

Email::ContentType Email::parseContentType(const std::optional<QString> &value)
{
    ContentType type;
    if (!value) {
        type.mediaType = u"text/plain"_qs;
        return type;
    }
    const QList<QStringView> pieces = QStringView(*value).split(u';');
    type.mediaType = lowerCase(trimmedViewBy(pieces.first(), isWhiteSpace));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView piece = pieces.at(i);
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = lowerCase(trimmedViewBy(piece.first(equals), isWhiteSpace));
        QStringView parameter = trimmedViewBy(piece.sliced(equals + 1), isWhiteSpace);
        if (parameter.size() >= 2 && parameter.startsWith(u'"') && parameter.endsWith(u'"'))
            parameter = parameter.sliced(1, parameter.size() - 2);
        type.parameters.insert(key, parameter.toString());
    }
    return type;
}

void Email::walkPart(const HeaderMap &headers, QByteArrayView body, QStringList &plainParts,
                     QStringList &htmlParts, int depth)
{
    if (depth > deepestNesting)
        return;
    const ContentType type = parseContentType(headerValue(headers, u"content-type"_qs));
    const QString boundary = type.parameters.value(u"boundary"_qs);

    if (type.mediaType.startsWith(u"multipart/") && !boundary.isEmpty()) {
        // Views into the body rather than copies: a message may carry 25 MiB
        // of attachments, and every copy of them costs.
        QByteArray storage;
        const QList<QByteArrayView> parts
            = multipartPieces(withLfLineEnds(body, storage), boundary);
        for (const QByteArrayView part : parts) {
            const auto [partHeaders, partBody] = splitPart(part);
            walkPart(parseHeaders(partHeaders), partBody, plainParts, htmlParts, depth + 1);
        }
        return;
    }

    if (type.mediaType == u"message/rfc822") {
        QByteArray storage;
        const QByteArrayView text = withLfLineEnds(body, storage);
        const auto [innerHeaders, innerBody] = splitEntity(text);
        walkPart(parseHeaders(innerHeaders), innerBody, plainParts, htmlParts, depth + 1);
        return;
    }

    if (headers.value(u"content-disposition"_qs).toLower().startsWith(u"attachment"))
        return;

    const bool isHtml = type.mediaType == u"text/html";
    const bool isPlain = type.mediaType == u"text/plain" || type.mediaType.isEmpty();
    if (!isHtml && !isPlain)
        return; // decoding would be wasted on an image or an archive

    const auto charset = type.parameters.constFind(u"charset"_qs);
    const QString decoded = decodeBody(
        body, headerValue(headers, u"content-transfer-encoding"_qs),
        charset == type.parameters.constEnd() ? std::nullopt : std::optional(charset.value()));
    (isHtml ? htmlParts : plainParts).append(decoded);
}

QList<QByteArray> Email::splitMultipart(QByteArrayView body, const QString &boundary)
{
    QByteArray storage;
    QList<QByteArray> parts;
    for (const QByteArrayView part : multipartPieces(withLfLineEnds(body, storage), boundary))
        parts.append(part.toByteArray());
    return parts;
}

QString Email::decodeBody(QByteArrayView body, const std::optional<QString> &transferEncoding,
                          const std::optional<QString> &charset)
{
    const QString encoding = encodingName(transferEncoding);
    if (encoding == u"base64") {
        if (const std::optional<QByteArray> decoded = decodeBase64(body))
            return decodeText(*decoded, charset);
    } else if (encoding == u"quoted-printable") {
        return decodeText(decodeQuotedPrintable(body), charset);
    }
    return decodeText(body, charset);
}

QByteArray Email::decodeQuotedPrintable(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const char c = text.at(i);
        if (c == '=' && i + 1 < size) {
            if (text.at(i + 1) == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 < size) {
                const int high = hexValue(text.at(i + 1));
                const int low = hexValue(text.at(i + 2));
                if (high >= 0 && low >= 0) {
                    result.append(char(high * 16 + low));
                    i += 3;
                    continue;
                }
            }
        }
        result.append(c);
        ++i;
    }
    return result;
}
