// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactiontext.h"

#include <algorithm>

namespace RedactionText {

namespace {

bool isNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'_' || c == u'.' || c == u'-' || c == u'%';
}

// Whether a name and "=" start at `at`: the next item of a list the value stands in.
bool startsAssignment(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i < text.size() && isNameCharacter(text.at(i)))
        ++i;
    return i > at && i < text.size() && text.at(i) == u'=';
}

// Whether the line before `at` leaves a bracket open that `closer` would close: the value after
// a name inside "(using password: YES)" ends where the brackets around it do.
bool closesBracketOpenBefore(const QString &text, qsizetype at, QChar closer)
{
    const QChar opener = closer == u')' ? u'(' : closer == u']' ? u'[' : u'{';
    int open = 0;
    for (qsizetype i = lineStart(text, at); i < at; ++i) {
        if (text.at(i) == opener)
            ++open;
        else if (text.at(i) == closer && open > 0)
            --open;
    }
    return open > 0;
}

} // namespace

qsizetype quotedEnd(const QString &text, qsizetype start)
{
    const QChar quote = text.at(start);
    qsizetype i = start + 1;
    while (i < text.size() && !isLineEnd(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size() && !isLineEnd(text.at(i + 1))) {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (quote == u'\'' && i > start + 1 && i + 1 < text.size() && text.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

qsizetype bareEnd(const QString &text, qsizetype start, bool inCode)
{
    qsizetype i = start;
    const qsizetype size = text.size();
    int depth = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == u'"')
            break;
        if (inCode && (c == u',' || c == u'}' || c == u']' || c == u')'))
            break;
        if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
            if (depth == 0 && closesBracketOpenBefore(text, start, c))
                break;
            depth = std::max(0, depth - 1);
        }
        if (c == u',' || c == u';' || c == u'&' || c == u'\'') {
            const qsizetype next = i + 1;
            const bool closes = next >= size || text.at(next).isSpace()
                || (c == u'\'' && QStringView(u",;)]}").contains(text.at(next)))
                || (c != u'\'' && startsAssignment(text, next));
            if (closes)
                break;
        }
        ++i;
    }
    return i;
}

QString replacedSpans(const QString &text, const QRegularExpression &pattern,
                      const SpanFinder &find, QStringView resumeGroup)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        // apply() made the text valid UTF-16: checking the whole of it again at every match
        // would make this loop quadratic.
        const QRegularExpressionMatch match
            = pattern.match(text, from, QRegularExpression::NormalMatch,
                            QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        const std::optional<Span> span = find(match);
        if (!span || span->start < copied) {
            const qsizetype resume
                = resumeGroup.isEmpty() ? match.capturedEnd() : match.capturedEnd(resumeGroup);
            from = std::max(resume, match.capturedStart() + 1);
            continue;
        }
        out += QStringView(text).mid(copied, span->start - copied);
        out += span->replacement;
        copied = span->end;
        from = std::max(span->end, match.capturedStart() + 1);
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

qsizetype bracketEnd(const QString &text, qsizetype open)
{
    // The list's characters are read as the string they are written in decodes them: escaped
    // once more where the list stands in another string, whose quotes are then \".
    bool escapedOnce = false;
    int depth = 0;
    QChar quote;
    bool escaping = false;
    qsizetype i = open;
    const qsizetype size = text.size();
    while (i < size && !isLineEnd(text.at(i))) {
        QChar c = text.at(i);
        qsizetype step = 1;
        if (escapedOnce && c == u'\\' && i + 1 < size && !isLineEnd(text.at(i + 1))) {
            c = text.at(i + 1);
            step = 2;
        } else if (!escapedOnce && depth > 0 && quote.isNull() && c == u'\\' && i + 1 < size
                   && text.at(i + 1) == u'"') {
            // The first string of a list written inside another string.
            escapedOnce = true;
            continue;
        }
        i += step;
        if (!quote.isNull()) {
            if (escaping)
                escaping = false;
            else if (c == u'\\')
                escaping = true;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']' && --depth == 0) {
            return i;
        }
    }
    return i;
}

} // namespace RedactionText
