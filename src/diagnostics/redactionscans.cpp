// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionscans.h"

#include "diagnostics/redactiontext.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace RedactionScans {

namespace {

using RedactionText::compiled;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;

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

// The list of values a statement was run with: the params Doctrine lists after "with params",
// and the list a query log writes after a statement with placeholders ("… where `id` = ?
// [\"pw\",7]"). Taken whole by its brackets and quotes, whatever follows it.
QString redactedBoundLists(const QString &text)
{
    static const QRegularExpression list = compiled(
        R"re((?i)(?:\bwith params |\b(?:select|insert|update|delete|replace|call)\b[^\r\n\[]*?[ \t(,=]\?(?=[ \t,)]|$)[^\r\n\[?]*?[ \t:])(?<list>\[)(?=[ \t]*(?:\\?["']|-?[0-9]|null\b|true\b|false\b|\])))re");
    if (!text.contains(u'['))
        return text;
    return RedactionText::replacedSpans(
        text, list,
        [&text](const QRegularExpressionMatch &match) -> std::optional<RedactionText::Span> {
            const qsizetype start = match.capturedStart(u"list");
            const qsizetype end = RedactionText::bracketEnd(text, start);
            if (isRedacted(QStringView(text).mid(start, end - start)))
                return std::nullopt;
            return RedactionText::Span {start, end, QStringLiteral("[REDACTED]")};
        },
        u"list");
}

// Whether a line can be part of an armoured block's body whose lines share `prefix` (what stood
// before the BEGIN or END marker on its line: an indent, "PHP message: ", a worker's line head):
// base64, empty, or a header of an encrypted or signed block, after that prefix and before the
// quote that closes it.
bool isArmourBodyLine(QStringView line, QStringView prefix)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (!prefix.trimmed().isEmpty()) {
        if (!RedactionText::hasPrefixShape(line, prefix))
            return false;
        line = line.mid(prefix.size());
        const QChar quote = prefix.contains(u'"') ? u'"' : prefix.contains(u'\'') ? u'\'' : QChar();
        if (!quote.isNull() && line.endsWith(quote))
            line.chop(1);
    }
    line = line.trimmed();
    for (const char16_t *header : {u"Proc-Type:", u"DEK-Info:", u"Comment:", u"Version:", u"Hash:"}) {
        if (line.startsWith(QStringView(header)))
            return true;
    }
    return std::all_of(line.begin(), line.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/' || c == u'=';
    });
}

// The label of a marker whose "-----BEGIN " or "-----END " ends at `at`, up to its closing
// "-----"; empty when none follows.
QStringView markerLabel(const QString &text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size()
           && ((text.at(end) >= u'A' && text.at(end) <= u'Z')
               || (text.at(end) >= u'0' && text.at(end) <= u'9') || text.at(end) == u' '))
        ++end;
    if (end == at || !QStringView(text).mid(end).startsWith(u"-----"))
        return {};
    return QStringView(text).mid(at, end - at);
}

QString blockReplacement(QStringView label)
{
    return label.contains(u"PRIVATE KEY") || label.endsWith(u"KEY")
        ? QStringLiteral("[REDACTED_PRIVATE_KEY]")
        : QStringLiteral("[REDACTED_PEM_BLOCK]");
}

qsizetype lineEndAt(const QString &text, qsizetype at)
{
    const qsizetype end = text.indexOf(u'\n', at);
    return end < 0 ? text.size() : end;
}

// Where a block whose BEGIN marker ends at `bodyStart` ends: after its END marker, on the same
// line (a key written with escaped line ends) or on a later line, or, where the END line is
// missing, at the end of the last line that can be key material. The body lines share the
// BEGIN line's prefix, or carry none where a log wrote its head before the first line of a
// message only (nginx's "FastCGI sent in stderr: "…", PHP's own error log); there, the quote
// that closes the message may follow the last of them, and ends the block.
qsizetype blockEnd(const QString &text, qsizetype bodyStart, QStringView label, QStringView prefix)
{
    const QString end = QStringLiteral("-----END ") + label.toString() + QStringLiteral("-----");
    const auto markerIn = [&text, &end](qsizetype start, qsizetype stop) {
        const qsizetype marker = QStringView(text).mid(start, stop - start).indexOf(end);
        return marker < 0 ? -1 : start + marker + end.size();
    };
    qsizetype line = lineEndAt(text, bodyStart);
    if (const qsizetype sameLine = markerIn(bodyStart, line); sameLine >= 0)
        return sameLine;
    qsizetype last = line;
    QStringView bodyPrefix = prefix;
    for (bool first = true; line < text.size(); first = false) {
        const qsizetype start = line + 1;
        line = lineEndAt(text, start);
        if (const qsizetype marker = markerIn(start, line); marker >= 0)
            return marker;
        const QStringView body = QStringView(text).mid(start, line - start);
        // The body's lines carry the BEGIN line's prefix, or the part of it after the head of a
        // program that wrote its head before the first line only.
        for (qsizetype cut = 0; first && cut <= prefix.size(); ++cut) {
            bodyPrefix = prefix.mid(cut);
            if (RedactionText::hasPrefixShape(body, bodyPrefix)
                && isArmourBodyLine(body, bodyPrefix))
                break;
        }
        if (!isArmourBodyLine(body, bodyPrefix)) {
            const qsizetype quote = body.indexOf(u'"');
            if (bodyPrefix.size() < prefix.size() && prefix.contains(u'"') && quote > 0
                && isArmourBodyLine(body.left(quote), bodyPrefix))
                return start + quote;
            break;
        }
        last = line;
    }
    return last;
}

} // namespace

QString redactedArmouredBlocks(const QString &text)
{
    // The debug log writes a message on one line, its line ends spelt out as "\n": a block in
    // such a line is read with them as the line ends they were.
    if (text.contains(u"\\n-----") || text.contains(u"-----\\n")) {
        QString out;
        qsizetype copied = 0;
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype end = RedactionText::lineEnd(text, at);
            const QStringView line = QStringView(text).mid(at, end - at);
            if (line.contains(u"-----") && line.contains(u"\\n")) {
                QString lines = line.toString();
                lines.replace(u"\\n"_s, u"\n"_s);
                const QString redacted = redactedArmouredBlocks(lines);
                if (redacted != lines) {
                    out += QStringView(text).mid(copied, at - copied);
                    out += QString(redacted).replace(u"\n"_s, u"\\n"_s);
                    copied = end;
                }
            }
            at = end + 1;
        }
        if (copied > 0) {
            out += QStringView(text).mid(copied);
            return redactedArmouredBlocks(out);
        }
    }
    static const QString dashes = QStringLiteral("-----");
    static const QString begin = QStringLiteral("-----BEGIN ");
    static const QString end = QStringLiteral("-----END ");
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(dashes); at >= 0; at = text.indexOf(dashes, at + 1)) {
        const QStringView rest = QStringView(text).mid(at);
        const bool opens = rest.startsWith(begin);
        if (!opens && !rest.startsWith(end))
            continue;
        const qsizetype labelStart = at + (opens ? begin.size() : end.size());
        const QStringView label = markerLabel(text, labelStart);
        if (label.isEmpty())
            continue;
        const qsizetype markerEnd = labelStart + label.size() + dashes.size();
        const qsizetype lineStart = std::max(text.lastIndexOf(u'\n', at) + 1, copied);
        const QStringView prefix = QStringView(text).mid(lineStart, at - lineStart);
        qsizetype start = at;
        qsizetype stop = markerEnd;
        if (opens) {
            stop = blockEnd(text, markerEnd, label, prefix);
        } else {
            // An END line whose BEGIN line a log's tail cut off: back over the body lines that
            // share its prefix, never before what is already copied; the first one keeps its
            // prefix.
            qsizetype first = lineStart;
            start = -1;
            while (first > copied) {
                const qsizetype previous = first >= 2 ? text.lastIndexOf(u'\n', first - 2) + 1 : 0;
                if (previous < copied)
                    break;
                const QStringView line = QStringView(text).mid(previous, first - 1 - previous);
                if (isArmourBodyLine(line, prefix)) {
                    first = previous;
                    continue;
                }
                // The message's first line, where a program wrote its own head before that
                // prefix (nginx's "FastCGI sent in stderr: "", PHP's error log).
                const qsizetype inner = prefix.isEmpty() ? -1 : line.lastIndexOf(prefix);
                if (inner > 0 && isArmourBodyLine(line.mid(inner), prefix))
                    start = previous + inner + prefix.size();
                break;
            }
            if (start < 0)
                start = first == lineStart ? at : first + prefix.size();
        }
        out += QStringView(text).mid(copied, start - copied);
        out += blockReplacement(label);
        copied = stop;
        // The search goes on right after the block.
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
    };
    QString result = text;
    for (const auto &[pattern, replacement] : messages)
        result.replace(pattern, replacement);
    result = redactedBoundLists(result);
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

QString redactedCredentialFiles(const QString &text)
{
    QString result = text;
    // A netrc entry: "machine HOST" or "default", then its keywords and their values, separated
    // by blanks or line ends; "password" and "account" give secrets. Where a program quotes
    // each line of what it passes on ("said into stderr: "…""), a line ends in that quote and
    // the next begins with the program's head and its own opening quote.
    static const QRegularExpression entry = compiled(
        R"re((?:(?<![^\s"])|(?<=\\n))(?:machine(?:\s|\\n)+(?:[^\s"\\]|\\(?!n))+|default(?=\s+(?:login|password|account)\s)))re");
    static const QRegularExpression pair = compiled(
        R"re((?:\s|\\n|"?\r?\n(?:[^\r\n"]*"(?=[ \t]*(?:login|password|account|port)\s))?)+(?<keyword>login|password|account|port)\s+(?<value>(?:[^\s"\\]|\\(?!n))+(?:"(?:[^\s"\\]|\\(?!n))+)*))re");
    if (result.contains(u"machine") || result.contains(u"default")) {
        result = RedactionText::replacedSpans(
            result, entry,
            [&result](const QRegularExpressionMatch &match) -> std::optional<RedactionText::Span> {
                RedactionText::Span span {-1, -1, {}};
                qsizetype copied = -1;
                for (qsizetype at = match.capturedEnd();;) {
                    const QRegularExpressionMatch next = RedactionText::matchAt(pair, result, at);
                    if (!next.hasMatch())
                        break;
                    at = next.capturedEnd();
                    const QStringView keyword = next.capturedView(u"keyword");
                    if ((keyword != u"password" && keyword != u"account")
                        || isRedacted(next.capturedView(u"value")))
                        continue;
                    if (span.start < 0)
                        span.start = copied = next.capturedStart(u"value");
                    span.replacement
                        += QStringView(result).mid(copied, next.capturedStart(u"value") - copied);
                    span.replacement += QStringLiteral("[REDACTED]");
                    copied = span.end = next.capturedEnd(u"value");
                }
                if (span.start < 0)
                    return std::nullopt;
                return span;
            });
    }
    // A .pgpass line: host, port, database and user before the password, each "*" where any
    // matches; a ":" or "\" in a field is escaped with "\". The host names a machine (a letter
    // or a dot in it), which a time or an IPv6 address does not.
    static const QRegularExpression pgpass = compiled(
        R"re((?<![^\s"'])(?:\*|(?=[0-9-]*[A-Za-z.])[A-Za-z0-9.-]++):(?:[0-9]{1,5}|\*):(?:[^\s:\\]|\\.)++:(?:[^\s:\\]|\\.)++:(?<value>(?:[^\s"'\\]|\\.)+))re");
    if (!result.contains(u':'))
        return result;
    return RedactionText::replacedSpans(
        result, pgpass,
        [&result](const QRegularExpressionMatch &match) -> std::optional<RedactionText::Span> {
            static const QRegularExpression hexAndColons = compiled(R"re(^[0-9A-Fa-f:]+$)re");
            if (isRedacted(match.capturedView(u"value"))
                || hexAndColons.match(match.capturedView()).hasMatch())
                return std::nullopt;
            return RedactionText::Span {match.capturedStart(u"value"), match.capturedEnd(u"value"),
                                        QStringLiteral("[REDACTED]")};
        });
}

} // namespace RedactionScans
