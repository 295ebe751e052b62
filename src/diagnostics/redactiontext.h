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
