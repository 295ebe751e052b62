// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactiontext.h"

#include <algorithm>

namespace RedactionText {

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

} // namespace RedactionText
