// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogparser.h"

#include "capture/textfields.h"
#include "platform/randomids.h"

#include <QDate>
#include <QStringDecoder>

#include <array>
#include <cmath>
#include <limits>

// The tail hands every line of a busy log to this parser, so it works on the line's UTF-8 bytes
// (a line in the format needs only ASCII to be split) and builds strings only for the fields of
// the records it keeps.
namespace AccessLogParser {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Words separated by one or more blanks, empty words skipped.
class Words
{
public:
    explicit Words(QByteArrayView text)
        : m_text(text)
    { }

    std::optional<QByteArrayView> next()
    {
        while (m_position < m_text.size() && m_text[m_position] == ' ')
            ++m_position;
        if (m_position >= m_text.size())
            return std::nullopt;
        const qsizetype start = m_position;
        while (m_position < m_text.size() && m_text[m_position] != ' ')
            ++m_position;
        return m_text.sliced(start, m_position - start);
    }

private:
    QByteArrayView m_text;
    qsizetype m_position = 0;
};

// The pieces of a line in the format, as views into it.
struct Fields
{
    std::array<QByteArrayView, 5> prefixWords; // address, "-", user, [time, offset]
    QByteArrayView requestLine;
    QByteArrayView status;
    QByteArrayView size;
    QByteArrayView referer;
    QByteArrayView userAgent;
    QByteArrayView host;
    QByteArrayView timing; // what follows the last quote
};

std::optional<Fields> split(QByteArrayView line)
{
    std::array<QByteArrayView, 9> pieces;
    qsizetype start = 0;
    for (int i = 0; i < 8; ++i) {
        const qsizetype quote = line.indexOf('"', start);
        if (quote < 0)
            return std::nullopt;
        pieces[size_t(i)] = line.sliced(start, quote - start);
        start = quote + 1;
    }
    const qsizetype ninthQuote = line.indexOf('"', start);
    pieces[8] = ninthQuote < 0 ? line.sliced(start) : line.sliced(start, ninthQuote - start);

    Fields fields;
    Words prefix(pieces[0]);
    for (QByteArrayView &word : fields.prefixWords) {
        const std::optional<QByteArrayView> next = prefix.next();
        if (!next)
            return std::nullopt;
        word = *next;
    }
    Words statusWords(pieces[2]);
    const std::optional<QByteArrayView> status = statusWords.next();
    const std::optional<QByteArrayView> size = statusWords.next();
    if (!status || !size)
        return std::nullopt;
    fields.requestLine = pieces[1];
    fields.status = *status;
    fields.size = *size;
    fields.referer = pieces[3];
    fields.userAgent = pieces[5];
    fields.host = pieces[7];
    fields.timing = pieces[8];
    return fields;
}

std::optional<double> decimalNumber(QByteArrayView text)
{
    // nginx writes seconds with three decimals; everything else takes the general reader.
    if (text.size() >= 3 && text.size() <= 12) {
        const qsizetype dot = text.indexOf('.');
        bool plain = dot > 0 && dot < text.size() - 1;
        double whole = 0;
        double fraction = 0;
        double scale = 1;
        for (qsizetype i = 0; plain && i < text.size(); ++i) {
            const char c = text[i];
            if (i == dot)
                continue;
            if (!isDigit(c)) {
                plain = false;
            } else if (i < dot) {
                whole = whole * 10 + (c - '0');
            } else {
                fraction = fraction * 10 + (c - '0');
                scale *= 10;
            }
        }
        // One division of two exact integers rounds exactly as strtod does.
        if (plain)
            return (whole * scale + fraction) / scale;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    // NaN would make the record unequal to itself and slip through every comparison.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> digits(QStringView text, qsizetype position, qsizetype count)
{
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = position; i < position + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<int> monthNumber(QStringView name)
{
    static constexpr std::array<const char16_t *, 12> months = {
        u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
        u"jul", u"aug", u"sep", u"oct", u"nov", u"dec",
    };
    if (name.size() != 3)
        return std::nullopt;
    for (int i = 0; i < 12; ++i) {
        if (name.compare(QStringView(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return std::nullopt;
}

// [+-]HHMM or [+-]HH:MM, in seconds east of UTC.
std::optional<int> offsetSeconds(QStringView text)
{
    if (text.size() != 5 && text.size() != 6)
        return std::nullopt;
    if (text[0] != u'+' && text[0] != u'-')
        return std::nullopt;
    const std::optional<int> hours = digits(text, 1, 2);
    const qsizetype minutePosition = text.size() == 6 ? 4 : 3;
    if (text.size() == 6 && text[3] != u':')
        return std::nullopt;
    const std::optional<int> minutes = digits(text, minutePosition, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    const int seconds = *hours * 3600 + *minutes * 60;
    return text[0] == u'-' ? -seconds : seconds;
}

QString text(QByteArrayView bytes, TextPool *pool)
{
    return pool ? pool->get(bytes) : QString::fromUtf8(bytes);
}

std::optional<uchar> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return uchar(c - '0');
    if (c >= 'a' && c <= 'f')
        return uchar(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uchar(c - 'A' + 10);
    return std::nullopt;
}

// The byte of a \xHH escape at `position`, if one stands there.
std::optional<uchar> escapedByte(QByteArrayView text, qsizetype position)
{
    if (position + 4 > text.size() || text[position] != '\\' || text[position + 1] != 'x')
        return std::nullopt;
    const std::optional<uchar> high = hexDigit(text[position + 2]);
    const std::optional<uchar> low = hexDigit(text[position + 3]);
    if (!high || !low)
        return std::nullopt;
    return uchar(*high << 4 | *low);
}

// nginx writes every byte outside printable ASCII, and the quote and the backslash, as \xHH: a
// host or path in UTF-8 reaches the log as "caf\xC3\xA9". Escapes that together spell a valid
// UTF-8 character are read back as that character; the others (ASCII, whose escape keeps a
// control character or a quote visible, and bytes that are no UTF-8) stay as written.
QString unescapedText(QByteArrayView field, TextPool *pool)
{
    if (field.indexOf('\\') < 0)
        return text(field, pool);
    QByteArray bytes;
    bytes.reserve(field.size());
    qsizetype i = 0;
    while (i < field.size()) {
        const std::optional<uchar> lead = escapedByte(field, i);
        const int length = !lead ? 0
            : *lead >= 0xc2 && *lead <= 0xdf ? 2
            : *lead >= 0xe0 && *lead <= 0xef ? 3
            : *lead >= 0xf0 && *lead <= 0xf4 ? 4
                                              : 0;
        QByteArray character;
        for (int k = 0; k < length; ++k) {
            const std::optional<uchar> byte = escapedByte(field, i + 4 * k);
            if (!byte || (k > 0 && (*byte & 0xc0) != 0x80))
                break;
            character += char(*byte);
        }
        bool valid = length > 0 && character.size() == length;
        if (valid) {
            // Overlong forms and surrogates are no characters either.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(character);
            valid = !decoder.hasError() && !decoded.isEmpty();
        }
        if (valid) {
            bytes += character;
            i += 4 * length;
        } else {
            bytes += field[i];
            ++i;
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QString TextPool::get(QByteArrayView utf8)
{
    // A key over the caller's bytes: looking up costs no copy.
    const QByteArray key = QByteArray::fromRawData(utf8.data(), utf8.size());
    const auto found = m_texts.constFind(key);
    if (found != m_texts.constEnd())
        return found.value();
    if (m_texts.size() >= maxTexts)
        m_texts.clear();
    QString text = QString::fromUtf8(utf8);
    m_texts.insert(utf8.toByteArray(), text);
    return text;
}

std::optional<QDateTime> parseTime(QStringView text)
{
    // dd/MMM/yyyy:HH:mm:ss Z
    if (text.size() < 26 || text[2] != u'/' || text[6] != u'/' || text[11] != u':'
        || text[14] != u':' || text[17] != u':' || text[20] != u' ')
        return std::nullopt;
    const std::optional<int> day = digits(text, 0, 2);
    const std::optional<int> month = monthNumber(text.sliced(3, 3));
    const std::optional<int> year = digits(text, 7, 4);
    const std::optional<int> hour = digits(text, 12, 2);
    const std::optional<int> minute = digits(text, 15, 2);
    const std::optional<int> second = digits(text, 18, 2);
    const std::optional<int> offset = offsetSeconds(text.sliced(21));
    if (!day || !month || !year || !hour || !minute || !second || !offset)
        return std::nullopt;
    if (!QDate::isValid(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    constexpr qint64 unixEpochJulianDay = 2440588;
    const qint64 days = QDate(*year, *month, *day).toJulianDay() - unixEpochJulianDay;
    const qint64 seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

bool isRecordLine(QByteArrayView line)
{
    return split(line).has_value();
}

std::optional<HttpRequest> parseLine(QStringView line)
{
    return parseLine(line.toUtf8(), nullptr);
}

std::optional<HttpRequest> parseLine(QByteArrayView line, TextPool *pool)
{
    const std::optional<Fields> fields = split(line);
    if (!fields)
        return std::nullopt;

    HttpRequest request;
    request.id = RandomIds::next();
    request.remoteAddr = text(fields->prefixWords[0], pool);

    // Word 3 without "[", a blank, word 4 without "]"; longer than any valid time if too long.
    std::array<char16_t, 40> time {};
    qsizetype length = 0;
    const auto append = [&](QByteArrayView word, char dropped) {
        for (const char c : word) {
            if (c != dropped && length < qsizetype(time.size()))
                time[size_t(length++)] = char16_t(static_cast<unsigned char>(c));
        }
    };
    append(fields->prefixWords[3], '[');
    if (length < qsizetype(time.size()))
        time[size_t(length++)] = u' ';
    append(fields->prefixWords[4], ']');
    const std::optional<QDateTime> timestamp = parseTime(QStringView(time.data(), length));
    request.timestamp = timestamp ? *timestamp : QDateTime::currentDateTimeUtc();

    const QByteArrayView requestLine = fields->requestLine;
    const qsizetype firstBlank = requestLine.indexOf(' ');
    if (firstBlank < 0) {
        request.method = text(requestLine, pool);
        request.path = QStringLiteral("/");
    } else {
        request.method = text(requestLine.first(firstBlank), pool);
        const QByteArrayView rest = requestLine.sliced(firstBlank + 1);
        const qsizetype secondBlank = rest.indexOf(' ');
        request.path = unescapedText(secondBlank < 0 ? rest : rest.first(secondBlank), nullptr);
    }

    request.statusCode = TextFields::decimalInteger<int>(fields->status).value_or(200);
    request.responseSize = TextFields::decimalInteger<qint64>(fields->size).value_or(0);

    request.referer = text(fields->referer, pool);
    request.userAgent = text(fields->userAgent, pool);
    request.host = unescapedText(fields->host, pool);
    const qsizetype dot = fields->host.indexOf('.');
    request.siteName = dot < 0 ? request.host : unescapedText(fields->host.first(dot), pool);

    Words timeWords(fields->timing);
    const QByteArrayView seconds = timeWords.next().value_or(QByteArrayView("0")).trimmed();
    request.durationMs = decimalNumber(seconds).value_or(0) * 1000.0;

    // Where the request was made, in lines that carry it: both or neither.
    const QByteArrayView scheme = timeWords.next().value_or(QByteArrayView()).trimmed();
    const QByteArrayView port = timeWords.next().value_or(QByteArrayView()).trimmed();
    const std::optional<int> portNumber = TextFields::decimalInteger<int>(port);
    if ((scheme == "http" || scheme == "https") && portNumber && *portNumber > 0
        && *portNumber <= 65535) {
        request.scheme = text(scheme, pool);
        request.serverPort = *portNumber;
    }
    return request;
}

} // namespace AccessLogParser
