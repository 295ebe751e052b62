// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of a caught message: charsets, encoded words in headers, HTML reduced to text, dates
// and recipient lists.
#include "capture/mail/email.h"
#include "capture/mail/mimetext.h"

#include <QStringDecoder>
#include <QTimeZone>

#include <cmath>
#include <cstring>

using MimeText::decodeBase64;
using MimeText::decodeUndeclared;
using MimeText::isWhiteSpace;
using MimeText::trimBlanks;

namespace {

// Code page 1252 for 0x80..0x9F; the five unassigned bytes map to the C1
// control of the same value, as web browsers read them.
constexpr char16_t cp1252High[32]
    = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
       0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One byte always gives one UTF-16 unit, so the result has the length of the input and no byte can
// fail. Byte 0x80 is looked up at index 0 and becomes U+20AC, while 0xE9 lies outside the table's
// range and becomes U+00E9 directly.
QString decodeCp1252(QByteArrayView bytes)
{
    QString result(bytes.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // miss the table.
        const auto b = static_cast<unsigned char>(bytes.at(i));
        out[i] = (b >= 0x80 && b <= 0x9F) ? QChar(cp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return result;
}

} // namespace

QString MimeText::decodeUndeclared(QByteArrayView bytes)
{
    // This test has to come first, because the fallback accepts any bytes: C3 A9 is one character
    // as UTF-8 but would come out as two from decodeCp1252.
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    return decodeCp1252(bytes);
}

namespace {

// Entries must be lower case and three letters long, since DateReader::name lowers the input and
// compares exactly three bytes.
constexpr const char *weekdayNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr const char *monthNames[]
    = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// A small cursor over a date value.
class DateReader
{
public:
    // Only a reference to the text is kept, so the string must outlive the reader. The reading
    // methods move the position forward past what they accept.
    explicit DateReader(const QString &text)
        : m_text(text)
    { }

    bool atEnd() const { return m_pos >= m_text.size(); }

    bool literal(QChar c)
    {
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

    bool spaces()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && m_text.at(m_pos) == u' ')
            ++m_pos;
        return m_pos > start;
    }

    // Digits, at least `minimum` and at most `maximum` of them.
    std::optional<int> number(int minimum, int maximum)
    {
        int value = 0;
        int count = 0;
        while (!atEnd() && count < maximum && m_text.at(m_pos) >= u'0'
               && m_text.at(m_pos) <= u'9') {
            value = value * 10 + (m_text.at(m_pos).unicode() - u'0');
            ++m_pos;
            ++count;
        }
        // A digit left over after the maximum is a failure, so number(1, 2) refuses "123" instead
        // of reading 12. The position may already have moved by then, which is harmless as
        // parseDate gives up at the first failure.
        if (count < minimum || (!atEnd() && m_text.at(m_pos) >= u'0' && m_text.at(m_pos) <= u'9'))
            return std::nullopt;
        return value;
    }

    // Index of a three-letter English name, case-insensitive.
    template<size_t N>
    std::optional<int> name(const char *const (&names)[N])
    {
        if (m_pos + 3 > m_text.size())
            return std::nullopt;
        // In ASCII letters only: no other letter is one of these in another case.
        char word[3];
        for (int k = 0; k < 3; ++k) {
            const char16_t u = m_text.at(m_pos + k).unicode();
            if (u >= 0x80)
                return std::nullopt;
            word[k] = char(MimeText::lowerAscii(u));
        }
        for (size_t i = 0; i < N; ++i) {
            if (std::memcmp(word, names[i], 3) == 0) {
                m_pos += 3;
                return int(i);
            }
        }
        return std::nullopt;
    }

    bool word(QLatin1String expected)
    {
        // Near the end of the text mid() returns fewer characters, which cannot equal the expected
        // word, so no length check is needed.
        if (m_text.mid(m_pos, expected.size()).compare(expected, Qt::CaseInsensitive) != 0)
            return false;
        m_pos += expected.size();
        return true;
    }

private:
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

QString Email::decodeText(QByteArrayView bytes, const std::optional<QString> &charset)
{
    if (!charset)
        return decodeUndeclared(bytes);
    // Charset names are matched in lower case and without quotation marks, so "UTF-8" in quotes
    // still reaches the utf-8 branch below.
    QString name = charset->toLower();
    name.remove(u'"');
    if (name == u"iso-8859-1" || name == u"latin1")
        return QString::fromLatin1(bytes);
    if (name == u"windows-1252" || name == u"cp1252")
        return decodeCp1252(bytes);
    // Declared ASCII with 8-bit bytes in it says nothing about those bytes.
    if (name == u"us-ascii" || name == u"ascii")
        return decodeUndeclared(bytes);
    if (name == u"utf-8" || name == u"utf8")
        return QString::fromUtf8(bytes);
    // Every other set the platform's converter knows (ISO-8859-2, KOI8-R, Shift_JIS,
    // ISO-2022-JP, ...) is read as it was written: the record keeps only the decoded text, so
    // a wrong reading could never be undone.
    QStringDecoder decoder(name.toLatin1().constData());
    if (decoder.isValid())
        return decoder.decode(bytes);
    // A name nobody knows: ill-formed sequences become U+FFFD.
    return QString::fromUtf8(bytes);
}

// The first pass finds the encoded words, the second rebuilds the value around them.
// "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", and a value without such words comes back unchanged.
QString Email::decodeEncodedWords(const QString &value)
{
    struct Match
    {
        // Half-open range in the value, including the "=?" and "?=" marks, so a word that fails to
        // decode can be copied back whole.
        qsizetype start;
        qsizetype end;
        QString charset;
        QChar encoding;
        QString text;
    };

    // Leftmost, non-overlapping "=?charset?B|Q?text?=" words; a charset or a
    // text never holds "?", so the first "?" ends each.
    QList<Match> matches;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i + 1 < n) {
        if (value.at(i) != u'=' || value.at(i + 1) != u'?') {
            ++i;
            continue;
        }
        qsizetype j = i + 2;
        while (j < n && value.at(j) != u'?')
            ++j;
        const qsizetype charsetEnd = j;
        const bool charsetOk = charsetEnd > i + 2 && charsetEnd < n;
        const qsizetype letter = charsetEnd + 1;
        if (!charsetOk || letter + 1 >= n || value.at(letter + 1) != u'?'
            || QStringView(u"bBqQ").indexOf(value.at(letter)) < 0) {
            // A failed candidate moves the search on by one character only, so a word that starts
            // inside it is still found, as in "=?x=?utf-8?Q?a?=".
            ++i;
            continue;
        }
        const qsizetype textStart = letter + 2;
        j = textStart;
        while (j < n && value.at(j) != u'?')
            ++j;
        if (j + 1 >= n || value.at(j + 1) != u'=') {
            ++i;
            continue;
        }
        matches.append({i, j + 2, value.mid(i + 2, charsetEnd - i - 2), value.at(letter),
                        value.mid(textStart, j - textStart)});
        i = j + 2;
    }
    if (matches.isEmpty())
        return value;

    QString result;
    qsizetype cursor = 0;
    for (qsizetype m = 0; m < matches.size(); ++m) {
        const Match &match = matches.at(m);
        const QStringView gap = QStringView(value).mid(cursor, match.start - cursor);
        // Text before the first word is always kept. Between two words a gap of white space alone
        // is dropped, since it only separates the pieces of one longer text.
        bool meaningful = m == 0;
        for (const QChar c : gap) {
            if (!isWhiteSpace(c)) {
                meaningful = true;
                break;
            }
        }
        if (meaningful)
            result += gap;

        std::optional<QByteArray> bytes;
        if (match.encoding == u'B' || match.encoding == u'b') {
            bytes = decodeBase64(match.text.toUtf8());
        } else {
            QString text = match.text;
            // Underscores must become spaces before the decoding: "a_b=5Fc" then gives "a b_c",
            // with the encoded underscore preserved.
            text.replace(u'_', u' ');
            bytes = decodeQuotedPrintable(text.toUtf8());
        }
        if (bytes)
            result += decodeText(*bytes, match.charset);
        else
            result += QStringView(value).mid(match.start, match.end - match.start);
        cursor = match.end;
    }
    result += QStringView(value).mid(cursor);
    return result;
}

// Tags become spaces first, then four entities are replaced, then white space is collapsed. The
// ends are not trimmed: "<p>Hi</p>" gives " Hi ".
QString Email::htmlToText(const QString &html)
{
    QString text;
    text.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        if (html.at(i) == u'<') {
            const qsizetype close = html.indexOf(u'>', i + 1);
            // Without a closing bracket anywhere after it, the rest is plain text, so "a < b"
            // survives.
            if (close < 0) {
                text += QStringView(html).mid(i);
                break;
            }
            if (close > i + 1) {
                text += u' ';
                i = close + 1;
                continue;
            }
        }
        text += html.at(i);
        ++i;
    }
    // Replacing entities after the tags are gone keeps "&lt;b&gt;" as the visible text "<b>".
    // Doing it before the collapse lets spaces from "&nbsp;" merge with their neighbours.
    text.replace(u"&nbsp;"_qs, u" "_qs);
    text.replace(u"&amp;"_qs, u"&"_qs);
    text.replace(u"&lt;"_qs, u"<"_qs);
    text.replace(u"&gt;"_qs, u">"_qs);

    QString collapsed;
    collapsed.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : std::as_const(text)) {
        if (c.isSpace()) {
            if (!inSpace)
                collapsed += u' ';
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    return collapsed;
}

// Accepts one strict layout, such as "Tue, 05 Mar 2024 14:30:00 +0100", and returns the moment in
// UTC. Each check moves the same cursor, so their order is the order of the fields.
std::optional<QDateTime> Email::parseDate(const QString &value)
{
    DateReader reader(value);
    if (!reader.name(weekdayNames) || !reader.literal(u',') || !reader.spaces())
        return std::nullopt;
    const std::optional<int> day = reader.number(1, 2);
    if (!day || !reader.spaces())
        return std::nullopt;
    const std::optional<int> month = reader.name(monthNames);
    if (!month || !reader.spaces())
        return std::nullopt;
    const std::optional<int> year = reader.number(4, 4);
    if (!year || !reader.spaces())
        return std::nullopt;
    const std::optional<int> hour = reader.number(1, 2);
    if (!hour || !reader.literal(u':'))
        return std::nullopt;
    const std::optional<int> minute = reader.number(2, 2);
    if (!minute || !reader.literal(u':'))
        return std::nullopt;
    const std::optional<int> second = reader.number(2, 2);
    if (!second || !reader.spaces())
        return std::nullopt;

    int offsetSeconds = 0;
    const bool positive = reader.literal(u'+');
    const bool negative = !positive && reader.literal(u'-');
    if (positive || negative) {
        const std::optional<int> zone = reader.number(4, 4);
        // The zone is read as one number, hours times 100 plus minutes: "-0530" gives 530, split
        // into 5 and 30, and so an offset of -19800 seconds.
        if (!zone || *zone % 100 >= 60 || *zone / 100 > 23)
            return std::nullopt;
        offsetSeconds = ((*zone / 100) * 3600 + (*zone % 100) * 60) * (negative ? -1 : 1);
    } else if (!reader.word(QLatin1String("GMT")) && !reader.word(QLatin1String("UTC"))) {
        return std::nullopt;
    }
    if (!reader.atEnd())
        return std::nullopt;

    // The month index starts at 0 and QDate counts from 1. The reader limited only the number of
    // digits, so 30 February or hour 25 is caught by the validity checks below.
    const QDate date(*year, *month + 1, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Local time is ahead of UTC by the offset, hence the subtraction: 14:30 +0100 becomes 13:30.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

// A comma separates recipients only outside quotes and angle brackets, so "Doe, Jane" in quotes
// stays together. Quotes and brackets remain in the entries, and an empty value gives a list with
// one empty entry.
QStringList Email::splitRecipients(const QString &value)
{
    QStringList recipients;
    QString current;
    bool quoted = false;
    bool escaped = false;
    int angle = 0;
    for (const QChar c : value) {
        if (quoted) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'<') {
            ++angle;
        } else if (c == u'>' && angle > 0) {
            // A closing bracket with none open is an ordinary character, so the depth never goes
            // below zero.
            --angle;
        } else if (c == u',' && angle == 0) {
            recipients.append(trimBlanks(current));
            current.clear();
            // Skips the append below, which keeps the separating comma out of both entries.
            continue;
        }
        current += c;
    }
    recipients.append(trimBlanks(current));
    return recipients;
}
