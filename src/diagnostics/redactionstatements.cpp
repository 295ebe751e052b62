// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionstatements.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QList>
#include <QRegularExpression>

namespace RedactionStatements {

namespace {

using RedactionText::compiled;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;

const QString redacted = QStringLiteral("[REDACTED]");

// Where a statement begins. Each runs to the next one's beginning or its line's end, the
// debug log's spelt line end included: every line is read once, however many statements it
// holds.
const QRegularExpression &statementPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)\b(?:insert[ \t]++(?:ignore[ \t]++)?into|replace[ \t]++into|update[ \t]++(?=[`"\[\w.]++[ \t]++set\b)|select\b|delete[ \t]++from|create[ \t]++(?:user|role)|alter[ \t]++(?:user|role)|grant\b|set[ \t]++password\b|identified[ \t]++(?:with|by)\b)|\bnear ')re");
    return pattern;
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// A literal in single quotes: its end after the closing quote, a doubled quote or a backslash
// escaping one inside it.
qsizetype literalEnd(QStringView sql, qsizetype start)
{
    qsizetype i = start + 1;
    while (i < sql.size()) {
        const QChar c = sql.at(i);
        if (c == u'\\' && i + 1 < sql.size()) {
            i += 2;
            continue;
        }
        if (c == u'\'') {
            if (i + 1 < sql.size() && sql.at(i + 1) == u'\'') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

// Whether the statement names a secret column or table, or sets a password: its words,
// `backquoted`, "double-quoted" and [bracketed] names looked at one by one.
bool isSecretStatement(QStringView sql)
{
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql.at(i);
        if (c == u'\'') {
            i = literalEnd(sql, i);
            continue;
        }
        qsizetype start = i;
        qsizetype end = i;
        if (c == u'`' || c == u'"' || c == u'[') {
            const QChar close = c == u'[' ? u']' : c;
            start = i + 1;
            end = sql.indexOf(close, start);
            if (end < 0)
                end = sql.size();
            i = end + 1;
        } else if (isNameCharacter(c)) {
            while (end < sql.size() && isNameCharacter(sql.at(end)))
                ++end;
            i = end;
        } else {
            ++i;
            continue;
        }
        const QStringView word = sql.mid(start, end - start);
        if (word.compare(u"password", Qt::CaseInsensitive) == 0
            || word.compare(u"identified", Qt::CaseInsensitive) == 0
            || (word.size() <= 64 && Redaction::isSecretName(word)))
            return true;
    }
    return false;
}

// An account ('app'@'localhost') is a name, not a secret: a literal that "@" joins to another.
bool isAccountPart(QStringView sql, qsizetype start, qsizetype end)
{
    return (end < sql.size() && sql.at(end) == u'@') || (start > 0 && sql.at(start - 1) == u'@');
}

// A value written without quotes that names no value: a placeholder, NULL, a function.
bool isPlaceholder(QStringView value)
{
    static const QRegularExpression placeholder = compiled(
        R"re((?i)^(?:\?|:\w+|\$\d+|null|default|true|false|now\(\)|current_timestamp(?:\(\))?)$)re");
    return value.isEmpty() || isRedacted(value) || placeholder.match(value).hasMatch();
}

// The values a statement compares or assigns without quotes ("= bob", as an exception writes
// its bindings in).
const QRegularExpression &comparedPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)(?:<=|>=|<>|!=|(?<![=!<>:])=(?![=>])|\blike\b)[ \t]*+(?<value>[^\s,;()'"`]++)(?!\())re");
    return pattern;
}

// The items of the value lists ("values (bob, pw), (ann, pw2)") written without quotes, each to
// the comma or parenthesis that ends it.
QString redactedValueLists(const QString &sql)
{
    static const QRegularExpression lists = compiled(R"re((?i)\bvalues[ \t]*+\()re");
    QString out;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &open : lists.globalMatch(sql)) {
        if (open.capturedStart() < copied)
            continue;
        qsizetype i = open.capturedEnd();
        int depth = 0;
        qsizetype item = i;
        const auto closeItem = [&](qsizetype end) {
            qsizetype a = item;
            qsizetype b = end;
            while (a < b && sql.at(a).isSpace())
                ++a;
            while (b > a && sql.at(b - 1).isSpace())
                --b;
            const QStringView value = QStringView(sql).mid(a, b - a);
            if (value.startsWith(u'\'') || isPlaceholder(value))
                return;
            out += QStringView(sql).mid(copied, a - copied);
            out += redacted;
            copied = b;
        };
        while (i < sql.size()) {
            const QChar c = sql.at(i);
            if (c == u'\'') {
                i = literalEnd(sql, i);
                continue;
            }
            if (c == u'(') {
                ++depth;
            } else if (c == u')' && depth > 0) {
                --depth;
            } else if (c == u',' && depth == 0) {
                closeItem(i);
                item = i + 1;
            } else if (c == u')') {
                closeItem(i);
                // The next row of a multi-row insert.
                qsizetype next = i + 1;
                while (next < sql.size() && sql.at(next).isSpace())
                    ++next;
                if (next < sql.size() && sql.at(next) == u',') {
                    ++next;
                    while (next < sql.size() && sql.at(next).isSpace())
                        ++next;
                    if (next < sql.size() && sql.at(next) == u'(') {
                        i = item = next + 1;
                        continue;
                    }
                }
                break;
            }
            ++i;
        }
        if (i >= sql.size())
            closeItem(i);
    }
    out += QStringView(sql).mid(copied);
    return out;
}

// The statement with its literals and bare values replaced.
QString redactedStatement(QStringView sql)
{
    QString out;
    out.reserve(sql.size());
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql.at(i);
        if (c == u'\'') {
            const qsizetype end = literalEnd(sql, i);
            const QStringView inside = sql.mid(i + 1, std::max<qsizetype>(0, end - i - 2));
            if (isAccountPart(sql, i, end) || inside.isEmpty() || isRedacted(inside)) {
                out += sql.mid(i, end - i);
            } else {
                out += u'\'';
                out += redacted;
                if (end - i >= 2 && sql.at(end - 1) == u'\'')
                    out += u'\'';
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    out = redactedValueLists(out);
    QString result;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : comparedPattern().globalMatch(out)) {
        if (isPlaceholder(match.capturedView(u"value")))
            continue;
        result += QStringView(out).mid(copied, match.capturedStart(u"value") - copied);
        result += redacted;
        copied = match.capturedEnd(u"value");
    }
    result += QStringView(out).mid(copied);
    return result;
}

// A server's echo of the rest of a statement ("near ''pw', 3)' at line 1"): its literals go, and
// what comes before the first quote where the echo begins inside one.
QString redactedEcho(QStringView echo)
{
    qsizetype quotes = 0;
    for (const QChar c : echo)
        quotes += c == u'\'';
    qsizetype skip = 0;
    if (quotes % 2 == 1) {
        skip = echo.indexOf(u'\'');
        return redacted + redactedStatement(echo.mid(skip));
    }
    return redactedStatement(echo);
}

} // namespace

QString redactedStatements(const QString &text)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch match
            = statementPattern().match(text, from, QRegularExpression::NormalMatch,
                                       QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart();
        if (match.captured().startsWith(u"near", Qt::CaseInsensitive)) {
            // The echo ends at the quote before " at line N", on the same line and within the
            // reach of the statement's rest that a server echoes.
            const qsizetype echoStart = match.capturedEnd();
            from = echoStart;
            const qsizetype close = text.indexOf(u"' at line ", echoStart);
            if (close < 0 || close - echoStart > 4096
                || RedactionText::lineEnd(text, echoStart) < close)
                continue;
            const QStringView echo = QStringView(text).mid(echoStart, close - echoStart);
            const QString replaced = redactedEcho(echo);
            if (replaced != echo) {
                out += QStringView(text).mid(copied, echoStart - copied);
                out += replaced;
                copied = echoStart + echo.size();
            }
            from = echoStart + echo.size();
            continue;
        }
        // To the next statement on the line, a spelt line end or the line's end.
        const QRegularExpressionMatch next
            = statementPattern().match(text, match.capturedEnd(), QRegularExpression::NormalMatch,
                                       QRegularExpression::DontCheckSubjectStringMatchOption);
        const qsizetype limit = next.hasMatch() ? next.capturedStart() : text.size();
        qsizetype stop = start;
        while (stop < limit && !RedactionText::isLineEnd(text.at(stop))
               && !(text.at(stop) == u'\\' && stop + 1 < text.size() && text.at(stop + 1) == u'n'))
            ++stop;
        const QStringView sql = QStringView(text).mid(start, stop - start);
        from = std::max(stop, match.capturedEnd());
        if (!isSecretStatement(sql))
            continue;
        const QString replaced = redactedStatement(sql);
        if (replaced == sql)
            continue;
        out += QStringView(text).mid(copied, start - copied);
        out += replaced;
        copied = stop;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace RedactionStatements
