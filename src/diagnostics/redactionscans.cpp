// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionscans.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace RedactionScans {

namespace {

QRegularExpression compiled(const char *pattern)
{
    QRegularExpression expression(QString::fromUtf8(pattern));
    expression.optimize();
    return expression;
}

bool isRedacted(QStringView value)
{
    return value.contains(u"[REDACTED");
}

// Text in a line: a line end stops every scan below.
bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// Each item of a list of values ("a@b.c, tok, 2026-01-01") replaced.
QString redactedItems(QStringView list)
{
    if (list.trimmed().isEmpty())
        return list.toString();
    QStringList items;
    for (const QStringView item : list.split(u", "))
        items << (item == u"?" || isRedacted(item) ? item.toString()
                                                   : QStringLiteral("[REDACTED]"));
    return items.join(u", ");
}

// Where a list of values that opened with "(" ends: at the ")" that ends the statement or the
// row, not at one inside a value.
qsizetype valueListEnd(const QString &sql, qsizetype from)
{
    static const QRegularExpression follows = compiled(
        R"re((?i)\)(?:\s*,\s*\(|\s*\)|\s*$|\s*[{"]|\s+(?:on|returning|at|as)\b|\s*;))re");
    for (qsizetype close = sql.indexOf(u')', from); close >= 0;
         close = sql.indexOf(u')', close + 1)) {
        if (follows
                .match(sql, close, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            return close;
    }
    return sql.size();
}

// One statement with its bindings written in, as an error message shows it: the table and
// column names stay, the values compared, assigned and inserted go.
QString redactedStatement(const QString &sql)
{
    static const QRegularExpression lists = compiled(R"re((?i)\b(?:values|in)\s*\()re");
    static const QRegularExpression compared = compiled(
        R"re((?i)((?:<=|>=|<>|!=|=|<|>|\b(?:not\s+)?i?like\b)\s*)(?!\[REDACTED)(?!\(\s*select\b)(?!\?(?!\S))(\S.*?)(?=\s*,\s*[`"\w.]+\s*=(?!=)|\s+(?:and|or|where|order\s+by|group\s+by|limit|offset|having|returning|union|for\s+update)\b|\s*\)(?:\s*\)|\s*$|\s+at\s|\s*[{"])|\s*$))re");
    QString out;
    qsizetype copied = 0;
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch open = lists.match(sql, from);
        if (!open.hasMatch())
            break;
        qsizetype start = open.capturedEnd();
        for (;;) {
            const qsizetype end = valueListEnd(sql, start);
            out += QStringView(sql).mid(copied, start - copied);
            out += redactedItems(QStringView(sql).mid(start, end - start));
            copied = from = end;
            // The next row of a multi-row insert.
            static const QRegularExpression nextRow = compiled(R"re(\)\s*,\s*\()re");
            const QRegularExpressionMatch row
                = nextRow.match(sql, end, QRegularExpression::NormalMatch,
                                QRegularExpression::AnchorAtOffsetMatchOption);
            if (end >= sql.size() || !row.hasMatch())
                break;
            start = row.capturedEnd();
        }
    }
    out += QStringView(sql).mid(copied);
    return out.replace(compared, QStringLiteral("\\1[REDACTED]"));
}

// A line of an armoured block's body: base64, empty, or a header of an encrypted key.
bool isArmourBodyLine(QStringView line)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.startsWith(u"Proc-Type:") || line.startsWith(u"DEK-Info:"))
        return true;
    return std::all_of(line.begin(), line.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/' || c == u'=';
    });
}

} // namespace

QString redactedCutBlocks(const QString &text)
{
    static const QString end = QStringLiteral("-----END ");
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(end); at >= 0; at = text.indexOf(end, at + 1)) {
        const qsizetype labelStart = at + end.size();
        qsizetype labelEnd = labelStart;
        while (labelEnd < text.size()
               && ((text.at(labelEnd) >= u'A' && text.at(labelEnd) <= u'Z')
                   || (text.at(labelEnd) >= u'0' && text.at(labelEnd) <= u'9')
                   || text.at(labelEnd) == u' '))
            ++labelEnd;
        if (labelEnd == labelStart || !QStringView(text).mid(labelEnd).startsWith(u"-----"))
            continue;
        // Back from the END line over the body lines, never before what is already copied.
        qsizetype start = std::max(text.lastIndexOf(u'\n', at) + 1, copied);
        while (start > copied) {
            const qsizetype previous = start >= 2 ? text.lastIndexOf(u'\n', start - 2) + 1 : 0;
            if (previous < copied
                || !isArmourBodyLine(QStringView(text).mid(previous, start - 1 - previous)))
                break;
            start = previous;
        }
        const bool key = QStringView(text).mid(labelStart, labelEnd - labelStart).endsWith(u"KEY");
        out += QStringView(text).mid(copied, start - copied);
        out += key ? QStringLiteral("[REDACTED_PRIVATE_KEY]")
                   : QStringLiteral("[REDACTED_PEM_BLOCK]");
        copied = labelEnd + 5;
        // The search goes on right after the END marker.
        at = copied - 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The string arguments of the stack-trace frames PHP writes when it shows arguments
// ("#0 /app/Connector.php(70): PDO->__construct('mysql:host=…', 'root', 'pw', Array)"): their
// names are the function's, not the log's, so no name tells which one is secret.
QString redactedStackFrames(const QString &text)
{
    static const QRegularExpression head
        = compiled(R"re(#\d+ (?:\[internal function\]|[^\r\n(]+\(\d+\)): [^\s(]+\()re");
    if (!text.contains(u'#'))
        return text;
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    const qsizetype size = text.size();
    while (from < size) {
        const QRegularExpressionMatch match
            = head.match(text, from, QRegularExpression::NormalMatch,
                         QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        qsizetype i = match.capturedEnd();
        int depth = 0;
        bool argumentStarts = true;
        while (i < size && !isLineEnd(text.at(i))) {
            const QChar c = text.at(i);
            if (argumentStarts && c == u'\'') {
                // PHP writes a string as it is, quotes included: it ends at the quote that a
                // comma or the closing parenthesis follows.
                qsizetype end = i + 1;
                while (end < size && !isLineEnd(text.at(end))
                       && !(text.at(end) == u'\''
                            && (end + 1 == size || text.at(end + 1) == u','
                                || text.at(end + 1) == u')' || isLineEnd(text.at(end + 1)))))
                    ++end;
                out += QStringView(text).mid(copied, i - copied);
                out += QStringLiteral("'[REDACTED]'");
                copied = i = end < size && text.at(end) == u'\'' ? end + 1 : end;
                argumentStarts = false;
                continue;
            }
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth-- == 0)
                    break;
            } else if (c == u',' && depth == 0) {
                argumentStarts = true;
                ++i;
                while (i < size && text.at(i) == u' ')
                    ++i;
                continue;
            }
            argumentStarts = false;
            ++i;
        }
        from = std::max(i, match.capturedEnd());
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The values of SQL in error messages: what follows "SQL: " to the line's end (Laravel writes
// "(Connection: mysql, SQL: update `users` set `remember_token` = abc where …)"), the params
// Doctrine lists, and the values MySQL and PostgreSQL quote in their own messages.
QString redactedSqlValues(const QString &text)
{
    static const QList<std::pair<QRegularExpression, QString>> messages = {
        {compiled(R"re((Duplicate entry ')[^\r\n]*?(' for key))re"),
         QStringLiteral("\\1[REDACTED]\\2")},
        {compiled(R"re((\bKey \([^()\r\n]*\)=\()[^\r\n]*?(\) already exists))re"),
         QStringLiteral("\\1[REDACTED]\\2")},
        {compiled(R"re((\bwith params )\[[^\r\n]*?\](?=:|\s*$))re"),
         QStringLiteral("\\1[REDACTED]")},
    };
    QString result = text;
    for (const auto &[pattern, replacement] : messages)
        result.replace(pattern, replacement);
    static const QString marker = QStringLiteral("SQL: ");
    qsizetype at = result.indexOf(marker);
    if (at < 0)
        return result;
    QString out;
    qsizetype copied = 0;
    while (at >= 0) {
        const qsizetype start = at + marker.size();
        qsizetype end = start;
        while (end < result.size() && !isLineEnd(result.at(end)))
            ++end;
        const qsizetype next = result.indexOf(marker, start);
        if (next >= 0 && next < end)
            end = next;
        out += QStringView(result).mid(copied, start - copied);
        out += redactedStatement(result.mid(start, end - start));
        copied = end;
        at = next;
    }
    out += QStringView(result).mid(copied);
    return out;
}

} // namespace RedactionScans
