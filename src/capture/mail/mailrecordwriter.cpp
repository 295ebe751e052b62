// SPDX-License-Identifier: GPL-3.0-or-later
// The writing half of the mail record's JSON form.
#include "capture/mail/mailrecordjson.h"

#include "capture/mail/jsonescapes.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MailRecordJson {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The UTF-8 length of the escaped text, so that it is written in one pass into room made once.
qsizetype escapedLength(QStringView text)
{
    qsizetype length = 2; // the quotes
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t u = *p;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\')
                length += 1;
            else if (u == u'"' || u == u'\\' || u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r'
                     || u == u'\t')
                length += 2;
            else
                length += 6;
        } else if (u < 0x800) {
            length += 2;
        } else if (isHighSurrogate(u) && p + 1 < end && isLowSurrogate(p[1])) {
            length += 4;
            ++p;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            length += 6; // a lone surrogate is escaped, as QJsonDocument does
        } else {
            length += 3;
        }
    }
    return length;
}

void appendString(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + escapedLength(text));
    char *o = out.data() + start;
    *o++ = '"';
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t u = *p;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *o++ = char(u);
                continue;
            }
            *o++ = '\\';
            switch (u) {
            case u'"':
                *o++ = '"';
                break;
            case u'\\':
                *o++ = '\\';
                break;
            case u'\b':
                *o++ = 'b';
                break;
            case u'\f':
                *o++ = 'f';
                break;
            case u'\n':
                *o++ = 'n';
                break;
            case u'\r':
                *o++ = 'r';
                break;
            case u'\t':
                *o++ = 't';
                break;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = hexDigits[u >> 4];
                *o++ = hexDigits[u & 0xf];
            }
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (isHighSurrogate(u) && p + 1 < end && isLowSurrogate(p[1])) {
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
            ++p;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            *o++ = '\\';
            *o++ = 'u';
            *o++ = hexDigits[u >> 12];
            *o++ = hexDigits[(u >> 8) & 0xf];
            *o++ = hexDigits[(u >> 4) & 0xf];
            *o++ = hexDigits[u & 0xf];
        } else {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    *o++ = '"';
}

inline bool needsEscape(unsigned char u)
{
    return u < 0x20 || u == '"' || u == '\\';
}

// The escaped length, quotes included, of a body held in UTF-8.
qsizetype escapedBodyLength(const QByteArray &bytes)
{
    return 2 + bytes.size() + JsonEscapes::added(bytes.constData(), bytes.size());
}

qsizetype escapedBodyLength(const MailText &text)
{
    return text.isUtf8() ? escapedBodyLength(text.utf8()) : escapedLength(text.toString());
}

// Copies the bytes from `p` on that go out as they are, up to the first that is escaped or
// `end`, and moves both past them. Plain text has a line feed to escape every line, so the runs
// are short and many: they are found and copied sixteen bytes at a time where the processor
// can. `o` must have room for what is left of the text and one byte more (the closing quote);
// the sixteen stored at a time may run past the copied bytes, into that room, which the rest
// of the text fills afterwards.
inline void copyPlainRun(const char *&p, const char *end, char *&o)
{
#if defined(__SSE2__)
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i escaped
            = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v),
                           _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        const unsigned mask = unsigned(_mm_movemask_epi8(escaped));
        if (mask != 0) {
            const int plain = __builtin_ctz(mask);
            p += plain;
            o += plain;
            return;
        }
        p += 16;
        o += 16;
    }
#endif
    while (p < end && !needsEscape(static_cast<unsigned char>(*p)))
        *o++ = *p++;
}

// The same for a body, which is mostly held in UTF-8: only ASCII is ever escaped, so the other
// bytes go out as they are, in runs between the bytes that are escaped.
void appendBody(QByteArray &out, const MailText &text, qsizetype knownLength)
{
    if (!text.isUtf8())
        return appendString(out, text.toString());
    const QByteArray &bytes = text.utf8();
    const qsizetype length = knownLength >= 0 ? knownLength : escapedBodyLength(bytes);
    const qsizetype start = out.size();
    out.resize(start + length);
    char *o = out.data() + start;
    const char *const limit = o + length;
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    // A length counted elsewhere (as the message was read) is trusted only as far as the room
    // it made holds what is written: where it would not, the body is counted here and written
    // again, never past its room.
    const auto roomFor = [&](qsizetype escape) {
        return limit - o >= escape + (end - p) + 1;
    };
    if (!roomFor(1)) {
        out.resize(start);
        return appendBody(out, text, -1);
    }
    *o++ = '"';
    while (p < end) {
        copyPlainRun(p, end, o);
        if (p == end)
            break;
        const auto u = static_cast<unsigned char>(*p++);
        if (!roomFor(JsonEscapes::added(u) + 1)) {
            out.resize(start);
            return appendBody(out, text, -1);
        }
        *o++ = '\\';
        switch (u) {
        case '"':
        case '\\':
            *o++ = char(u);
            break;
        case '\b':
            *o++ = 'b';
            break;
        case '\f':
            *o++ = 'f';
            break;
        case '\n':
            *o++ = 'n';
            break;
        case '\r':
            *o++ = 'r';
            break;
        case '\t':
            *o++ = 't';
            break;
        default:
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = hexDigits[u >> 4];
            *o++ = hexDigits[u & 0xf];
        }
    }
    *o++ = '"';
    if (o != limit) {
        out.resize(start);
        appendBody(out, text, -1);
    }
}

void appendKey(QByteArray &out, const char *key)
{
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

void appendNumber(QByteArray &out, double value)
{
    // QJsonDocument writes a whole number without a fraction or an exponent.
    if (value == std::trunc(value) && std::abs(value) < 9e15)
        out.append(QByteArray::number(qint64(value)));
    else
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

} // namespace

void append(QByteArray &out, const Email &email, const BodyLengths *lengths)
{
    out.append('{');
    appendKey(out, "body");
    appendBody(out, email.body, lengths ? lengths->body : -1);
    out.append(',');
    appendKey(out, "from");
    appendString(out, email.from);
    if (email.htmlBody) {
        out.append(',');
        appendKey(out, "htmlBody");
        appendBody(out, *email.htmlBody, lengths ? lengths->htmlBody : -1);
    }
    out.append(',');
    appendKey(out, "id");
    // Hex digits and dashes: nothing in it is escaped.
    out.append('"');
    out.append(email.id.toByteArray(QUuid::WithoutBraces).toUpper());
    out.append('"');
    out.append(',');
    appendKey(out, "isRead");
    out.append(email.isRead ? "true" : "false");
    out.append(',');
    appendKey(out, "rawHeaders");
    out.append('{');
    for (auto it = email.rawHeaders.constBegin(); it != email.rawHeaders.constEnd(); ++it) {
        if (it != email.rawHeaders.constBegin())
            out.append(',');
        appendString(out, it.key());
        out.append(':');
        appendString(out, it.value());
    }
    out.append("},", 2);
    appendKey(out, "subject");
    appendString(out, email.subject);
    out.append(',');
    appendKey(out, "timestamp");
    appendNumber(out, email.timestampSeconds());
    out.append(',');
    appendKey(out, "to");
    out.append('[');
    for (qsizetype i = 0; i < email.to.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendString(out, email.to.at(i));
    }
    out.append("]}", 2);
}

QByteArray encode(const Email &email)
{
    QByteArray out;
    append(out, email);
    return out;
}

BodyLengths measureBodies(const Email &email)
{
    BodyLengths counted;
    counted.body = escapedBodyLength(email.body);
    if (email.htmlBody)
        counted.htmlBody = escapedBodyLength(*email.htmlBody);
    return counted;
}

qsizetype encodedSize(const Email &email, const BodyLengths &lengths)
{
    // The record with empty bodies, whose quotes the bodies' own lengths count again.
    Email withoutText = email;
    withoutText.body.clear();
    qsizetype size = lengths.body - 2;
    if (email.htmlBody) {
        withoutText.htmlBody = MailText();
        size += lengths.htmlBody - 2;
    }
    QByteArray rest;
    append(rest, withoutText);
    return size + rest.size();
}

qsizetype encodedSize(const Email &email, BodyLengths *lengths)
{
    const BodyLengths counted = measureBodies(email);
    if (lengths)
        *lengths = counted;
    return encodedSize(email, counted);
}

} // namespace MailRecordJson
