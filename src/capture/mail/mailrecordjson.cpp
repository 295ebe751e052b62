// SPDX-License-Identifier: GPL-3.0-or-later
// The reading half of the mail record's JSON form.
#include "capture/mail/mailrecordjson.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace MailRecordJson {

namespace {

// A JSON reader over one element's bytes: enough of JSON to read a mail record and to pass over
// anything else, as lenient as QJsonDocument's reader where a file written by hand may need it.
class Reader
{
public:
    explicit Reader(QByteArrayView json)
        : m_p(json.data())
        , m_end(json.data() + json.size())
    { }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool atEnd() const { return m_p == m_end; }
    const char *position() const { return m_p; }
    // A read failed for want of bytes: the value may go on past the end of the bytes given.
    bool ranOut() const { return m_ranOut; }
    char peek()
    {
        if (m_p < m_end)
            return *m_p;
        m_ranOut = true;
        return '\0';
    }
    bool take(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        m_ranOut = m_ranOut || m_p == m_end;
        return false;
    }
    bool takeWord(const char *word)
    {
        const size_t length = std::strlen(word);
        const size_t left = size_t(m_end - m_p);
        if (left < length || std::memcmp(m_p, word, length) != 0) {
            m_ranOut = m_ranOut || (left < length && std::memcmp(m_p, word, left) == 0);
            return false;
        }
        m_p += length;
        return true;
    }

    // A string; the reader stands on its opening quote. A string of more than `startFrom`
    // bytes is read only as far as its first `startFrom` units, and `cut` set; the rest is
    // checked as closely as if it were read.
    // `room`, when given, is where the text is decoded, its room kept from one string to the
    // next; the text returned shares it.
    std::optional<QString> string(qsizetype startFrom = -1, bool *cut = nullptr,
                                  QString *room = nullptr)
    {
        if (!take('"'))
            return std::nullopt;
        // The end first: the text takes at most one UTF-16 unit per byte.
        const char *q = m_p;
        while (true) {
            q = static_cast<const char *>(std::memchr(q, '"', size_t(m_end - q)));
            if (!q) {
                m_ranOut = true;
                return std::nullopt;
            }
            qsizetype slashes = 0;
            while (q - slashes > m_p && q[-slashes - 1] == '\\')
                ++slashes;
            if (slashes % 2 == 0)
                break;
            ++q;
        }
        const bool partly = startFrom >= 0 && q - m_p > startFrom;
        if (cut)
            *cut = partly;
        // Room for the start and the character that crosses its end.
        QString own;
        QString &text = room ? *room : own;
        text.resize(partly ? startFrom + 2 : q - m_p);
        char16_t *o = reinterpret_cast<char16_t *>(text.data());
        const char16_t *const start = o;
        while (m_p < q) {
            if (partly && o - start >= startFrom) {
                if (!check(q))
                    return std::nullopt;
                break;
            }
            // Plain ASCII comes in runs between escapes: widened in a tight loop.
            const char *run = m_p;
            const char *const runEnd = partly ? std::min(q, m_p + (start + startFrom - o)) : q;
            while (m_p < runEnd && static_cast<unsigned char>(*m_p) - 0x20u < 0x60u
                   && *m_p != '\\')
                ++m_p;
            for (; run < m_p; ++run)
                *o++ = char16_t(static_cast<unsigned char>(*run));
            if (m_p == q)
                break;
            if (m_p == runEnd)
                continue;
            const auto b = static_cast<unsigned char>(*m_p);
            if (b == '\\') {
                if (!escape(o))
                    return std::nullopt;
            } else if (b >= 0x80) {
                if (!utf8(o, q))
                    return std::nullopt;
            } else {
                // The file's writer escapes every control character: one standing raw in a
                // string is damage (zeros a crash left, or two records run into one).
                return std::nullopt;
            }
        }
        ++m_p; // the closing quote
        text.truncate(o - start);
        return text;
    }

    // The rest of a string up to its closing quote `q`, without keeping its text: false where
    // reading it would fail.
    bool check(const char *q)
    {
        char16_t scratch[2];
        while (m_p < q) {
            const auto b = static_cast<unsigned char>(*m_p);
            char16_t *o = scratch;
            if (b == '\\') {
                if (!escape(o))
                    return false;
            } else if (b >= 0x80) {
                if (!utf8(o, q))
                    return false;
            } else if (b < 0x20) {
                return false;
            } else {
                ++m_p;
            }
        }
        return true;
    }

    std::optional<double> number()
    {
        const char *start = m_p;
        take('-');
        // As leniently as the earlier reader: "1." and ".5" are numbers too.
        bool whole = true;
        if (take('0')) {
        } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        } else {
            whole = false;
        }
        if (take('.')) {
            if (!digits() && !whole)
                return std::nullopt;
        } else if (!whole) {
            return std::nullopt;
        }
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return std::nullopt;
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_p, value);
        if (error == std::errc::result_out_of_range)
            return std::nullopt;
        if (error != std::errc() || end != m_p)
            return std::nullopt;
        return value;
    }

    // Any value, as deep as sensible.
    bool skipValue(int depth = 0)
    {
        // As deep as QJsonDocument reads.
        if (depth > 1024)
            return false;
        skipSpace();
        switch (peek()) {
        case '"':
            return string().has_value();
        case '{':
        case '[': {
            const char close = peek() == '{' ? '}' : ']';
            const bool object = close == '}';
            ++m_p;
            skipSpace();
            if (take(close))
                return true;
            do {
                skipSpace();
                if (object) {
                    if (!string())
                        return false;
                    skipSpace();
                    if (!take(':'))
                        return false;
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
            } while (take(','));
            return take(close);
        }
        case 't':
            return takeWord("true");
        case 'f':
            return takeWord("false");
        case 'n':
            return takeWord("null");
        default:
            return number().has_value();
        }
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    bool digits()
    {
        const char *start = m_p;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        return m_p > start;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // An escape; an escaped surrogate is kept as the code unit it names, as JSON means it.
    bool escape(char16_t *&o)
    {
        if (m_end - m_p < 2)
            return false;
        const char c = m_p[1];
        m_p += 2;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            *o++ = char16_t(c);
            return true;
        case 'b':
            *o++ = u'\b';
            return true;
        case 'f':
            *o++ = u'\f';
            return true;
        case 'n':
            *o++ = u'\n';
            return true;
        case 'r':
            *o++ = u'\r';
            return true;
        case 't':
            *o++ = u'\t';
            return true;
        case 'u': {
            if (m_end - m_p < 4)
                return false;
            int value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(m_p[i]);
                if (digit < 0)
                    return false;
                value = value * 16 + digit;
            }
            m_p += 4;
            *o++ = char16_t(value);
            return true;
        }
        default:
            // Any other escaped byte stands for itself, as the earlier reader took it: one
            // above ASCII as the Latin-1 character of that value. A control character is damage
            // here too.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            *o++ = char16_t(static_cast<unsigned char>(c));
            return true;
        }
    }

    // One UTF-8 sequence (well-formed: no overlong forms, no surrogates, at most U+10FFFF).
    bool utf8(char16_t *&o, const char *end)
    {
        const auto byte = [&](qsizetype i) {
            return static_cast<unsigned char>(m_p[i]);
        };
        const auto continuation = [&](qsizetype i) {
            return m_p + i < end && (byte(i) & 0xC0) == 0x80;
        };
        const unsigned char b = byte(0);
        char32_t c = 0;
        int length = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i < length; ++i) {
            if (!continuation(i))
                return false;
            c = (c << 6) | (byte(i) & 0x3F);
        }
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))
            || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        m_p += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = char16_t(0xD800 + (c >> 10));
            *o++ = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = char16_t(c);
        }
        return true;
    }

    const char *m_p;
    const char *const m_end;
    bool m_ranOut = false;
};

// Reads an object, handing each key to `field` with the reader on its value; `field` reads the
// value (or passes over it) and says whether it was acceptable.
template<typename Field>
bool readObject(Reader &reader, Field &&field)
{
    reader.skipSpace();
    if (!reader.take('{'))
        return false;
    reader.skipSpace();
    if (reader.take('}'))
        return true;
    do {
        reader.skipSpace();
        const std::optional<QString> key = reader.string();
        if (!key)
            return false;
        reader.skipSpace();
        if (!reader.take(':'))
            return false;
        reader.skipSpace();
        if (!field(*key))
            return false;
        reader.skipSpace();
    } while (reader.take(','));
    return reader.take('}');
}

// Reads one record object from where the reader stands. Bodies longer than `startFrom` bytes
// are read only as far as the list needs, and the record is then the list's, without them.
// The bodies are read from `rooms` on, when given: the start of a body too large to keep is
// decoded there, in room kept from one record to the next, and only its preview is kept.
struct BodyRooms
{
    QString body;
    QString html;
};

std::optional<Email> readRecord(Reader &reader, qsizetype startFrom = -1,
                                BodyRooms *rooms = nullptr)
{
    bool cut = false;
    const auto start = [&](std::optional<QString> &into, QString *room) {
        bool thisCut = false;
        into = reader.string(startFrom, &thisCut, room);
        cut = cut || thisCut;
        // A body kept whole takes room of its own size.
        if (into && room && !thisCut)
            into = QString(into->constData(), into->size());
        return into.has_value();
    };
    std::optional<QString> id, from, subject, body;
    std::optional<QString> htmlBody;
    std::optional<QStringList> to;
    std::optional<double> timestamp;
    std::optional<bool> isRead;
    std::optional<Email::HeaderMap> headers;

    const auto text = [&](std::optional<QString> &into) {
        into = reader.string();
        return into.has_value();
    };
    const bool read = readObject(reader, [&](const QString &key) {
        if (key == u"id")
            return text(id);
        if (key == u"from")
            return text(from);
        if (key == u"subject")
            return text(subject);
        if (key == u"body")
            return start(body, rooms ? &rooms->body : nullptr);
        if (key == u"htmlBody") {
            if (reader.takeWord("null")) {
                htmlBody.reset();
                return true;
            }
            return start(htmlBody, rooms ? &rooms->html : nullptr);
        }
        if (key == u"to") {
            if (!reader.take('['))
                return false;
            QStringList list;
            reader.skipSpace();
            if (!reader.take(']')) {
                do {
                    reader.skipSpace();
                    std::optional<QString> recipient = reader.string();
                    if (!recipient)
                        return false;
                    list.append(std::move(*recipient));
                    reader.skipSpace();
                } while (reader.take(','));
                if (!reader.take(']'))
                    return false;
            }
            to = std::move(list);
            return true;
        }
        if (key == u"timestamp") {
            timestamp = reader.number();
            return timestamp.has_value();
        }
        if (key == u"isRead") {
            if (reader.takeWord("true"))
                isRead = true;
            else if (reader.takeWord("false"))
                isRead = false;
            else
                return false;
            return true;
        }
        if (key == u"rawHeaders") {
            Email::HeaderMap map;
            const bool ok = readObject(reader, [&](const QString &name) {
                std::optional<QString> value = reader.string();
                if (!value)
                    return false;
                map.insert(name, std::move(*value));
                return true;
            });
            headers = std::move(map);
            return ok;
        }
        return reader.skipValue();
    });
    if (!read)
        return std::nullopt;
    if (!id || !from || !to || !subject || !body || !timestamp || !isRead || !headers)
        return std::nullopt;

    const std::optional<QUuid> uuid = Email::idFromText(*id);
    const std::optional<QDateTime> time = Email::timestampFromSeconds(*timestamp);
    if (!uuid || !time)
        return std::nullopt;
    Email email;
    email.id = *uuid;
    email.from = std::move(*from);
    email.to = std::move(*to);
    email.subject = std::move(*subject);
    email.timestamp = *time;
    email.isRead = *isRead;
    email.rawHeaders = std::move(*headers);
    if (cut) {
        // As withoutBodies() lists it, from the starts alone.
        email.bodiesInFile = Email::BodiesInFile {
            Email::previewOf(*body, htmlBody ? std::optional<QStringView>(*htmlBody)
                                             : std::nullopt),
            htmlBody.has_value()};
        return email;
    }
    email.body = std::move(*body);
    email.htmlBody = std::move(htmlBody);
    return email;
}

} // namespace

std::optional<Email> decode(QByteArrayView json)
{
    Reader reader(json);
    std::optional<Email> email = readRecord(reader);
    reader.skipSpace();
    if (!reader.atEnd())
        return std::nullopt;
    return email;
}

std::optional<Email> decodeListed(QByteArrayView json, qsizetype keepBodiesUpTo)
{
    // A body's UTF-8 takes at least a sixth of its escaped bytes (an escaped control character
    // is six bytes for one), so past this it is certainly larger than the list keeps. The start
    // read of it covers all a preview looks at: the plain text that follows the HTML's head.
    constexpr qsizetype startRead = 256 * 1024;
    // Kept by the thread that reads a file: a fresh room for each of its records would be mapped,
    // cleared and unmapped by the system, record after record, where the allocator hands out
    // large blocks that way.
    thread_local BodyRooms rooms;
    Reader reader(json);
    std::optional<Email> email
        = readRecord(reader, std::max(6 * keepBodiesUpTo, startRead), &rooms);
    reader.skipSpace();
    if (!reader.atEnd())
        return std::nullopt;
    return email;
}

std::optional<Bodies> decodeBodies(QByteArrayView json)
{
    Reader reader(json);
    std::optional<QString> body;
    std::optional<QString> htmlBody;
    const bool read = readObject(reader, [&](const QString &key) {
        if (key == u"body") {
            body = reader.string();
            return body.has_value();
        }
        if (key == u"htmlBody") {
            if (reader.takeWord("null")) {
                htmlBody.reset();
                return true;
            }
            htmlBody = reader.string();
            return htmlBody.has_value();
        }
        return reader.skipValue();
    });
    if (!read || !body)
        return std::nullopt;
    return Bodies {std::move(*body), std::move(htmlBody)};
}

Leading decodeLeading(QByteArrayView bytes)
{
    Reader reader(bytes);
    Leading leading;
    leading.email = readRecord(reader);
    if (leading.email)
        leading.length = reader.position() - bytes.data();
    else
        leading.needsMore = reader.ranOut();
    return leading;
}

} // namespace MailRecordJson
