// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// What the parts of Redaction share about the text they read.
namespace RedactionText {

inline QRegularExpression compiled(const QString &pattern)
{
    QRegularExpression expression(pattern);
    expression.optimize();
    return expression;
}

inline QRegularExpression compiled(const char *pattern)
{
    return compiled(QString::fromUtf8(pattern));
}

// Text in a line: a line end stops every scan.
inline bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

inline bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

inline qsizetype lineStart(const QString &text, qsizetype at)
{
    // A negative start would search from the text's end.
    return at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
}

inline qsizetype lineEnd(const QString &text, qsizetype at)
{
    while (at < text.size() && !isLineEnd(text.at(at)))
        ++at;
    return at;
}

// Where the line that `from` stands in ends, or, where its line ends are spelt out ("\n"), the
// next one of those: found by going forward from `from`, never by reading the whole line.
inline qsizetype lineOrSpeltEnd(const QString &text, qsizetype from, bool spelt)
{
    qsizetype at = from;
    while (at < text.size() && !isLineEnd(text.at(at))
           && !(spelt && text.at(at) == u'\\' && at + 1 < text.size() && text.at(at + 1) == u'n'))
        ++at;
    return at;
}

// A match that starts exactly at `offset`. apply() made the text valid UTF-16: checking the
// whole of it again for each value would make the scans quadratic.
inline QRegularExpressionMatch matchAt(const QRegularExpression &pattern, const QString &text,
                                       qsizetype offset)
{
    return pattern.match(text, offset, QRegularExpression::NormalMatch,
                         QRegularExpression::AnchorAtOffsetMatchOption
                             | QRegularExpression::DontCheckSubjectStringMatchOption);
}

// Where a quoted value that opens at `start` ends: after the quote that closes it, a backslash
// escaping the next character (JSON, PHP and shell strings alike) and a doubled single quote
// standing for one (SQL, YAML), or at the line's end.
qsizetype quotedEnd(const QString &text, qsizetype start);

// Where a value without quotes ends: at a blank or a double quote; at ",", ";" or "&" only
// where a new item begins after it (a blank, the end, another name=), so that a password
// holding them is taken whole; in code (JSON, PHP), also at a closing bracket or a comma;
// elsewhere at a closing bracket that closes one opened before the value.
qsizetype bareEnd(const QString &text, qsizetype start, bool inCode);

// Already replaced by an earlier step.
inline bool isRedacted(QStringView value)
{
    return value.contains(u"[REDACTED");
}

// Whether a line begins with a prefix of the same shape: the same characters, digits aside (a
// time stamp, a process id), as the lines of one message a log writes each with its own head.
inline bool hasPrefixShape(QStringView line, QStringView prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const QChar a = line.at(i);
        const QChar b = prefix.at(i);
        if (a != b && !(a >= u'0' && a <= u'9' && b >= u'0' && b <= u'9'))
            return false;
    }
    return true;
}

// Where the list whose "[" stands at `open` ends: after the "]" that closes it, or at the line's
// end. Its strings are taken by their quotes, also where the whole list is written inside
// another JSON string (["a\\"]b"] as [\"a\\\"]b\"]), so that a bracket in a value ends nothing.
qsizetype bracketEnd(const QString &text, qsizetype open);

// A part of a text and what replaces it.
struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString replacement;
};

using SpanFinder = std::function<std::optional<Span>(const QRegularExpressionMatch &)>;

// Each match's span replaced where the finder gives one, the search going on after it; where a
// match is left alone, the search goes on after its `resumeGroup` (the whole match when that is
// empty), so that a value inside it is looked at too.
QString replacedSpans(const QString &text, const QRegularExpression &pattern,
                      const SpanFinder &find, QStringView resumeGroup = {});

} // namespace RedactionText
