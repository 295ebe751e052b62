// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/sqllexer.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Kind = SqlLexer::Token::Kind;

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Letters, digits, "_" and "$" of ASCII, and every other character: all three engines take
// characters outside ASCII (and MySQL even its own blanks there) as parts of names.
bool isWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x80 || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || isDigit(c)
        || u == u'_' || u == u'$';
}

bool isTagStart(QChar c)
{
    return isWordCharacter(c) && !isDigit(c) && c != u'$';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The code point written as `digits` hex digits from `from`; none when they are not all there.
std::optional<char32_t> hexCodePoint(const QString &text, qsizetype from, qsizetype digits)
{
    if (from + digits > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (qsizetype i = from; i < from + digits; ++i) {
        const int digit = hexValue(text.at(i));
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + char32_t(digit);
    }
    return value;
}

// The body of a PostgreSQL U&"..." name as the server decodes it: the escape character followed
// by four hex digits, by "+" and six, or by itself; UTF-16 surrogates only in pairs. None where
// the server refuses the name.
std::optional<QString> decodedUnicodeName(const QString &body, QChar escape)
{
    QString name;
    char32_t high = 0;
    qsizetype i = 0;
    while (i < body.size()) {
        if (body.at(i) != escape) {
            if (high)
                return std::nullopt;
            name += body.at(i++);
            continue;
        }
        if (i + 1 < body.size() && body.at(i + 1) == escape) {
            if (high)
                return std::nullopt;
            name += escape;
            i += 2;
            continue;
        }
        const bool six = i + 1 < body.size() && body.at(i + 1) == u'+';
        const std::optional<char32_t> point
            = six ? hexCodePoint(body, i + 2, 6) : hexCodePoint(body, i + 1, 4);
        if (!point || *point == 0 || *point > 0x10ffff)
            return std::nullopt;
        i += six ? 8 : 5;
        const bool isHigh = *point >= 0xd800 && *point <= 0xdbff;
        const bool isLow = *point >= 0xdc00 && *point <= 0xdfff;
        if (high) {
            if (!isLow)
                return std::nullopt;
            name += QChar::fromUcs4(0x10000 + ((high - 0xd800) << 10) + (*point - 0xdc00));
            high = 0;
        } else if (isLow) {
            return std::nullopt;
        } else if (isHigh) {
            high = *point;
        } else {
            name += QChar::fromUcs4(*point);
        }
    }
    if (high)
        return std::nullopt;
    return name;
}

// The character a UESCAPE 'c' names; none for any other form of the literal, and for what the
// server refuses as an escape character (non-ASCII, hex digits, "+", quotes, white space).
std::optional<QChar> escapeCharacter(QStringView literal)
{
    if (literal.size() != 3 || literal.front() != u'\'' || literal.back() != u'\'')
        return std::nullopt;
    const QChar c = literal.at(1);
    if (c.unicode() >= 0x80 || hexValue(c) >= 0 || c == u'+' || c == u'\'' || c == u'"'
        || isBlank(c))
        return std::nullopt;
    return c;
}

class Lexer
{
public:
    Lexer(const QString &text, const SqlLexer::Dialect &dialect, QString *stripped)
        : m_text(text)
        , m_dialect(dialect)
        , m_stripped(stripped)
    { }

    SqlLexer::Lexed run()
    {
        while (m_at < m_text.size() && !m_result.truncated)
            step();
        decodeUnicodeNames();
        return std::move(m_result);
    }

private:
    bool mysql() const { return m_dialect.engine == DatabaseEngineType::mysql; }
    bool postgres() const { return m_dialect.engine == DatabaseEngineType::postgresql; }
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text.at(i) : QChar(); }

    void step()
    {
        const QChar c = m_text.at(m_at);
        const QChar next = at(m_at + 1);
        if (isBlank(c)) {
            keep(m_at, m_at + 1);
            ++m_at;
        } else if (c == u'-' && next == u'-' && startsLineComment()) {
            skipLineComment(m_at + 2);
        } else if (c == u'#' && mysql()) {
            skipLineComment(m_at + 1);
        } else if (c == u'/' && next == u'*') {
            skipBlockComment();
        } else if (c == u'\'') {
            quoted(m_at, u'\'', m_dialect.backslashEscapes, Kind::string);
        } else if (c == u'"') {
            const bool name = !mysql() || m_dialect.doubleQuotedNames;
            quoted(m_at, u'"', !name && m_dialect.backslashEscapes,
                   name ? Kind::quotedName : Kind::string);
        } else if (c == u'`' && !postgres()) {
            quoted(m_at, u'`', false, Kind::quotedName);
        } else if (c == u'[' && m_dialect.engine == DatabaseEngineType::sqlite) {
            bracketName();
        } else if (c == u'$' && postgres() && dollarQuote()) {
            // Consumed.
        } else if (c == u';') {
            emit(Kind::semicolon, m_at, m_at + 1, u";"_s);
            ++m_at;
        } else if (isWordCharacter(c) && !(postgres() && c == u'$')) {
            word();
        } else {
            emit(Kind::symbol, m_at, m_at + 1, QString(c));
            ++m_at;
        }
    }

    // MySQL wants a blank or a control character (or the end) after "--"; the other engines
    // take "--" anywhere, also in the middle of an operator.
    bool startsLineComment() const
    {
        if (!mysql())
            return true;
        if (m_at + 2 >= m_text.size())
            return true;
        const char16_t after = m_text.at(m_at + 2).unicode();
        return after <= 0x20 || after == 0x7f;
    }

    // Up to the line feed, which stays; PostgreSQL also ends it at a carriage return.
    void skipLineComment(qsizetype from)
    {
        qsizetype i = from;
        while (i < m_text.size() && m_text.at(i) != u'\n' && !(postgres() && m_text.at(i) == u'\r'))
            ++i;
        m_at = i;
    }

    void skipBlockComment()
    {
        if (mysql()) {
            const QChar marker = at(m_at + 2);
            if (marker == u'!' || marker == u'+' || (marker == u'M' && at(m_at + 3) == u'!'))
                m_result.hasExecutableComment = true;
        }
        // PostgreSQL nests block comments; MySQL and SQLite end them at the first "*/".
        int depth = 1;
        qsizetype i = m_at + 2;
        while (i < m_text.size()) {
            if (m_text.at(i) == u'*' && at(i + 1) == u'/') {
                i += 2;
                if (--depth == 0) {
                    m_at = i;
                    return;
                }
            } else if (postgres() && m_text.at(i) == u'/' && at(i + 1) == u'*') {
                i += 2;
                ++depth;
            } else {
                ++i;
            }
        }
        // MySQL and SQLite take an open comment to the end; PostgreSQL refuses the text. Either
        // way nothing after it runs.
        m_result.truncated = true;
    }

    // A literal or name from `open` (its opening quote at `quoteAt`): a doubled quote is one
    // quote, and with `escapes` a backslash takes the next character along.
    void quoted(qsizetype open, char16_t quote, bool escapes, Kind kind, qsizetype quoteAt = -1)
    {
        if (quoteAt < 0)
            quoteAt = open;
        if (kind == Kind::string && m_stripped)
            *m_stripped += QString(2, QChar(quote));
        QString content;
        qsizetype i = quoteAt + 1;
        while (i < m_text.size()) {
            const QChar c = m_text.at(i);
            if (escapes && c == u'\\') {
                if (i + 1 >= m_text.size())
                    break;
                i += 2;
                continue;
            }
            if (c == quote) {
                if (at(i + 1) == quote) {
                    if (kind == Kind::quotedName)
                        content += c;
                    i += 2;
                    continue;
                }
                finishQuoted(open, i + 1, kind, std::move(content));
                return;
            }
            if (kind == Kind::quotedName)
                content += c;
            ++i;
        }
        openLiteral(open);
    }

    void finishQuoted(qsizetype open, qsizetype end, Kind kind, QString content)
    {
        emit(kind, open, end, std::move(content));
        if (kind == Kind::quotedName)
            keep(open, end);
        m_at = end;
    }

    void openLiteral(qsizetype at)
    {
        m_result.truncated = true;
        m_result.openLiteralAt = at;
    }

    // SQLite's [name]: no escapes, the first "]" ends it.
    void bracketName()
    {
        const qsizetype close = m_text.indexOf(u']', m_at + 1);
        if (close < 0) {
            openLiteral(m_at);
            return;
        }
        emit(Kind::quotedName, m_at, close + 1, m_text.mid(m_at + 1, close - m_at - 1));
        keep(m_at, close + 1);
        m_at = close + 1;
    }

    // PostgreSQL's $tag$...$tag$ (the tag may be empty). False when the "$" opens none ($1 is a
    // parameter).
    bool dollarQuote()
    {
        qsizetype i = m_at + 1;
        if (i < m_text.size() && isTagStart(m_text.at(i))) {
            while (i < m_text.size() && isWordCharacter(m_text.at(i)) && m_text.at(i) != u'$')
                ++i;
        }
        if (at(i) != u'$')
            return false;
        const QString delimiter = m_text.mid(m_at, i + 1 - m_at);
        if (m_stripped)
            *m_stripped += u"''"_s;
        const qsizetype close = m_text.indexOf(delimiter, i + 1);
        if (close < 0) {
            openLiteral(m_at);
            return true;
        }
        const qsizetype end = close + delimiter.size();
        emit(Kind::string, m_at, end, QString());
        m_at = end;
        return true;
    }

    void word()
    {
        qsizetype end = m_at;
        if (postgres() && isDigit(m_text.at(m_at))) {
            // A number ends where its digits (and exponent) do: "1delete" is 1 and delete.
            while (end < m_text.size() && isDigit(m_text.at(end)))
                ++end;
            const QChar e = at(end);
            const qsizetype sign = (at(end + 1) == u'+' || at(end + 1) == u'-') ? 1 : 0;
            if ((e == u'e' || e == u'E') && isDigit(at(end + 1 + sign))) {
                end += 1 + sign;
                while (end < m_text.size() && isDigit(m_text.at(end)))
                    ++end;
            }
        } else {
            while (end < m_text.size() && isWordCharacter(m_text.at(end)))
                ++end;
        }
        const QString text = m_text.mid(m_at, end - m_at);
        // PostgreSQL's E'...' takes backslash escapes whatever the server's settings.
        if (postgres() && (text == u"E" || text == u"e") && at(end) == u'\'') {
            quoted(m_at, u'\'', true, Kind::string, end);
            return;
        }
        // PostgreSQL's U&"..." and U&'...' take no backslash escapes of quotes (the server refuses
        // them when standard_conforming_strings is off); the name's own escapes are decoded once
        // its UESCAPE, if any, is known.
        if (postgres() && (text == u"U" || text == u"u") && at(end) == u'&'
            && (at(end + 1) == u'"' || at(end + 1) == u'\'')) {
            if (at(end + 1) == u'"') {
                m_unicodeNames << m_result.tokens.size();
                quoted(m_at, u'"', false, Kind::quotedName, end + 1);
            } else {
                quoted(m_at, u'\'', false, Kind::string, end + 1);
            }
            return;
        }
        emit(Kind::word, m_at, end, text);
        keep(m_at, end);
        m_at = end;
    }

    // The server reads the token after a U&"..." name: UESCAPE and a string name another escape
    // character than the backslash.
    void decodeUnicodeNames()
    {
        QList<SqlLexer::Token> &tokens = m_result.tokens;
        for (const qsizetype index : std::as_const(m_unicodeNames)) {
            if (index >= tokens.size())
                continue; // the name was left open
            QChar escape = u'\\';
            if (index + 1 < tokens.size() && tokens.at(index + 1).kind == Kind::word
                && tokens.at(index + 1).text.compare(u"UESCAPE", Qt::CaseInsensitive) == 0) {
                const SqlLexer::Token *literal
                    = index + 2 < tokens.size() ? &tokens.at(index + 2) : nullptr;
                const std::optional<QChar> chosen = literal && literal->kind == Kind::string
                    ? escapeCharacter(
                        QStringView(m_text).sliced(literal->begin, literal->end - literal->begin))
                    : std::nullopt;
                if (!chosen) {
                    m_result.hasUnreadableName = true;
                    continue;
                }
                escape = *chosen;
            }
            if (std::optional<QString> name = decodedUnicodeName(tokens.at(index).text, escape))
                tokens[index].text = std::move(*name);
            else
                m_result.hasUnreadableName = true;
        }
    }

    void emit(Kind kind, qsizetype begin, qsizetype end, QString text)
    {
        if (kind == Kind::semicolon || kind == Kind::symbol)
            keep(begin, end);
        m_result.tokens.append({kind, begin, end, std::move(text)});
    }

    void keep(qsizetype begin, qsizetype end)
    {
        if (m_stripped)
            m_stripped->append(QStringView(m_text).sliced(begin, end - begin));
    }

    const QString &m_text;
    const SqlLexer::Dialect m_dialect;
    QString *m_stripped;
    qsizetype m_at = 0;
    SqlLexer::Lexed m_result;
    // Indexes of the U&"..." names among the tokens.
    QList<qsizetype> m_unicodeNames;
};

} // namespace

namespace SqlLexer {

QList<Dialect> dialects(DatabaseEngineType engine)
{
    switch (engine) {
    case DatabaseEngineType::mysql:
        // The default sql_mode first; then NO_BACKSLASH_ESCAPES, ANSI_QUOTES and both.
        return {{engine, true, false},
                {engine, false, false},
                {engine, true, true},
                {engine, false, true}};
    case DatabaseEngineType::postgresql:
        // standard_conforming_strings on (the default), then off.
        return {{engine, false, true}, {engine, true, true}};
    case DatabaseEngineType::sqlite:
        break;
    }
    return {{DatabaseEngineType::sqlite, false, true}};
}

Lexed lex(const QString &text, const Dialect &dialect)
{
    return Lexer(text, dialect, nullptr).run();
}

QString withoutCommentsAndLiterals(const QString &text, const Dialect &dialect)
{
    QString stripped;
    stripped.reserve(text.size());
    Lexer(text, dialect, &stripped).run();
    return stripped;
}

QStringList statements(const QString &text, const Dialect &dialect)
{
    const Lexed lexed = lex(text, dialect);
    QStringList pieces;
    qsizetype first = -1;
    const auto finish = [&](qsizetype end) {
        if (first >= 0)
            pieces << QStringView(text).sliced(first, end - first).trimmed().toString();
        first = -1;
    };
    for (const Token &token : lexed.tokens) {
        if (token.kind == Token::Kind::semicolon)
            finish(token.begin);
        else if (first < 0)
            first = token.begin;
    }
    // A literal left open is the server's to refuse, as part of the statement it ends.
    if (first < 0 && lexed.openLiteralAt >= 0)
        first = lexed.openLiteralAt;
    finish(text.size());
    return pieces;
}

} // namespace SqlLexer
