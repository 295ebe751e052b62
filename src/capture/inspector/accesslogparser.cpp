// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogparser.h"

#include "capture/textfields.h"

#include <QDate>

#include <array>
#include <cmath>
#include <limits>

// The tail hands every line of a busy log to this parser, so it works on views of the line and
// allocates only the strings it keeps.
namespace AccessLogParser {

namespace {

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Words separated by one or more blanks, empty words skipped.
class Words
{
public:
    explicit Words(QStringView text)
        : m_text(text)
    { }

    std::optional<QStringView> next()
    {
        while (m_position < m_text.size() && m_text[m_position] == u' ')
            ++m_position;
        if (m_position >= m_text.size())
            return std::nullopt;
        const qsizetype start = m_position;
        while (m_position < m_text.size() && m_text[m_position] != u' ')
            ++m_position;
        return m_text.sliced(start, m_position - start);
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

std::optional<double> decimalNumber(QStringView text)
{
    // nginx writes seconds with three decimals; everything else takes the general reader.
    if (text.size() >= 3 && text.size() <= 12) {
        const qsizetype dot = text.indexOf(u'.');
        bool plain = dot > 0 && dot < text.size() - 1;
        double whole = 0;
        double fraction = 0;
        double scale = 1;
        for (qsizetype i = 0; plain && i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (i == dot)
                continue;
            if (!isDigit(c)) {
                plain = false;
            } else if (i < dot) {
                whole = whole * 10 + (c - u'0');
            } else {
                fraction = fraction * 10 + (c - u'0');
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
        if (!isDigit(text[i].unicode()))
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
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

// Consecutive lines mostly repeat the client, method, host, agent and referer: a line whose
// field equals the previous line's shares that string instead of allocating its own, which
// halves the allocations (and the memory) of a long batch.
class RecentText
{
public:
    QString get(QStringView text)
    {
        if (m_last != text)
            m_last = text.toString();
        return m_last;
    }

private:
    QString m_last;
};

struct RecentFields
{
    RecentText remoteAddr, method, referer, userAgent, host, siteName;
};

thread_local RecentFields recent;

} // namespace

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

std::optional<HttpRequest> parseLine(QStringView line)
{
    std::array<QStringView, 9> pieces;
    qsizetype start = 0;
    for (int i = 0; i < 8; ++i) {
        const qsizetype quote = line.indexOf(u'"', start);
        if (quote < 0)
            return std::nullopt;
        pieces[i] = line.sliced(start, quote - start);
        start = quote + 1;
    }
    const qsizetype ninthQuote = line.indexOf(u'"', start);
    pieces[8] = ninthQuote < 0 ? line.sliced(start) : line.sliced(start, ninthQuote - start);

    Words prefix(pieces[0]);
    std::array<QStringView, 5> prefixWords;
    for (QStringView &word : prefixWords) {
        const std::optional<QStringView> next = prefix.next();
        if (!next)
            return std::nullopt;
        word = *next;
    }

    Words statusWords(pieces[2]);
    const std::optional<QStringView> statusText = statusWords.next();
    const std::optional<QStringView> sizeText = statusWords.next();
    if (!statusText || !sizeText)
        return std::nullopt;

    HttpRequest request;
    request.id = QUuid::createUuid();
    request.remoteAddr = recent.remoteAddr.get(prefixWords[0]);

    // Word 3 without "[", a blank, word 4 without "]"; longer than any valid time if too long.
    std::array<char16_t, 40> time {};
    qsizetype length = 0;
    const auto append = [&](QStringView word, char16_t dropped) {
        for (const QChar c : word) {
            if (c != dropped && length < qsizetype(time.size()))
                time[size_t(length++)] = c.unicode();
        }
    };
    append(prefixWords[3], u'[');
    if (length < qsizetype(time.size()))
        time[size_t(length++)] = u' ';
    append(prefixWords[4], u']');
    const std::optional<QDateTime> timestamp = parseTime(QStringView(time.data(), length));
    request.timestamp = timestamp ? *timestamp : QDateTime::currentDateTimeUtc();

    const QStringView requestLine = pieces[1];
    const qsizetype firstBlank = requestLine.indexOf(u' ');
    if (firstBlank < 0) {
        request.method = recent.method.get(requestLine);
        request.path = QStringLiteral("/");
    } else {
        request.method = recent.method.get(requestLine.left(firstBlank));
        const QStringView rest = requestLine.sliced(firstBlank + 1);
        const qsizetype secondBlank = rest.indexOf(u' ');
        request.path = (secondBlank < 0 ? rest : rest.left(secondBlank)).toString();
    }

    request.statusCode = TextFields::decimalInteger<int>(*statusText).value_or(200);
    request.responseSize = TextFields::decimalInteger<qint64>(*sizeText).value_or(0);

    request.referer = recent.referer.get(pieces[3]);
    request.userAgent = recent.userAgent.get(pieces[5]);
    request.host = recent.host.get(pieces[7]);
    const qsizetype dot = pieces[7].indexOf(u'.');
    request.siteName = dot < 0 ? request.host : recent.siteName.get(pieces[7].left(dot));

    Words timeWords(pieces[8]);
    const QStringView seconds = timeWords.next().value_or(QStringView(u"0")).trimmed();
    request.durationMs = decimalNumber(seconds).value_or(0) * 1000.0;
    return request;
}

} // namespace AccessLogParser
