// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/readonlycheck.h"

#include "core/textlines.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Index just past the quoted literal opened at `open`, or -1 when the text ends inside it.
qsizetype literalEnd(const QString &text, qsizetype open)
{
    const QChar quote = text.at(open);
    qsizetype i = open + 1;
    while (i < text.size()) {
        if (text.at(i) == quote) {
            if (i + 1 < text.size() && text.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return -1;
}

// Index just past the line break that ends a line comment, or -1 when none follows.
qsizetype lineCommentEnd(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (!TextLines::isLineBreak(text.at(i)))
            continue;
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            return i + 2;
        return i + 1;
    }
    return -1;
}

// Text the stripping cannot make safe: the engine would read it differently from this check.
bool hasUnreadableText(const QString &query)
{
    // Backslash escapes inside MySQL literals, executable comments and optimizer hints, and
    // PostgreSQL's dollar-quoted strings hide statements from the literal and comment stripping;
    // OUTFILE and DUMPFILE write files even in a read-only session.
    static const QRegularExpression dollarQuote(
        u"(?<![A-Za-z0-9_$])\\$([A-Za-z_][A-Za-z0-9_]*)?\\$"_s);
    static const QRegularExpression fileTarget(u"\\b(OUTFILE|DUMPFILE)\\b"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    return query.contains(u'\\') || query.contains(u"/*!"_s) || query.contains(u"/*+"_s)
        || dollarQuote.match(query).hasMatch() || fileTarget.match(query).hasMatch();
}

bool isReadOnlyStatement(const QString &statement)
{
    static const QRegularExpression changing(
        u"\\b(INSERT|UPDATE|DELETE|DROP|ALTER|TRUNCATE|REPLACE|CREATE|GRANT|REVOKE|EXEC|EXECUTE|"
        "CALL|RENAME|ATTACH|DETACH|REINDEX|VACUUM|SAVEPOINT|ROLLBACK|COMMIT|BEGIN|SET|FLUSH|KILL|"
        "LOCK|UNLOCK)\\b"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    const QString upper = statement.toUpper();
    if (changing.match(upper).hasMatch())
        return false;
    static const QLatin1StringView prefixes[]
        = {"SELECT"_L1, "PRAGMA"_L1, "SHOW"_L1,    "DESCRIBE"_L1,
           "DESC "_L1,  "DESC\t"_L1, "EXPLAIN"_L1, "WITH"_L1};
    for (const QLatin1StringView prefix : prefixes) {
        if (upper.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

namespace ReadOnlyCheck {

QString stripSQLComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c == u'/' && next == u'*') {
            const qsizetype close = text.indexOf(u"*/"_s, i + 2);
            if (close < 0)
                return out;
            i = close + 2;
        } else if ((c == u'-' && next == u'-') || c == u'#') {
            i = lineCommentEnd(text, i);
            if (i < 0)
                return out;
        } else if (c == u'\'' || c == u'"') {
            out += c;
            out += c;
            i = literalEnd(text, i);
            if (i < 0)
                return out;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QStringList splitSQLStatements(const QString &text)
{
    QStringList statements;
    for (const QStringView part : QStringView(text).split(u';')) {
        const QStringView trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            statements << trimmed.toString();
    }
    return statements;
}

bool isReadOnlyQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || hasUnreadableText(trimmed))
        return false;
    const QString stripped = stripSQLComments(trimmed).trimmed();
    if (stripped.isEmpty())
        return false;
    const QStringList statements = splitSQLStatements(stripped);
    if (statements.isEmpty())
        return false;
    for (const QString &statement : statements) {
        if (!isReadOnlyStatement(statement))
            return false;
    }
    return true;
}

} // namespace ReadOnlyCheck
