// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionlines.h"

#include "diagnostics/redactiontext.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace RedactionLines {

namespace {

using RedactionText::isBlank;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Whether the "n" at `at` ends a line end spelt out: one backslash before it, not an escaped
// backslash ("C:\\new").
bool isSpeltLineEnd(QStringView line, qsizetype at)
{
    if (at < 1 || line.at(at) != u'n' || line.at(at - 1) != u'\\')
        return false;
    qsizetype backslashes = 0;
    for (qsizetype i = at - 1; i >= 0 && line.at(i) == u'\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

// How many characters two lines share at their start, a digit standing for any digit.
qsizetype sharedShape(QStringView a, QStringView b)
{
    const qsizetype size = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < size && (a.at(i) == b.at(i) || (isDigit(a.at(i)) && isDigit(b.at(i)))))
        ++i;
    return i;
}

// The head within what two lines share: up to the last blank or quote in it, an indent after
// it left to the body. Empty where what they share holds no such head.
qsizetype headLength(QStringView line, qsizetype shared)
{
    qsizetype end = shared;
    while (end > 0 && !isBlank(line.at(end - 1)) && line.at(end - 1) != u'"')
        --end;
    if (end > 0 && isBlank(line.at(end - 1))) {
        while (end > 1 && isBlank(line.at(end - 2)))
            --end;
        // After a quote, the blanks are the body's indent.
        if (end > 1 && line.at(end - 2) == u'"')
            --end;
    }
    const QStringView head = line.left(end);
    if (head.trimmed().size() < 3)
        return 0;
    return end;
}

// Whether a head opens a quoted message that each line's end closes.
bool opensQuote(QStringView head)
{
    bool open = false;
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (head.at(i) == u'\\')
            ++i;
        else if (head.at(i) == u'"')
            open = !open;
    }
    return open;
}

// Lines redacted together, each kept on its own line. Where a rule joins lines (a key's block
// becomes one mark), the lines are redacted in halves, so that the rest keeps what its
// neighbours tell; a line alone is always itself.
QStringList redactedLines(const QStringList &lines, const TextRedaction &redact)
{
    const QString joined = lines.join(u'\n');
    const QString redacted = redact(joined);
    if (redacted == joined)
        return lines;
    QStringList out = redacted.split(u'\n');
    if (out.size() == lines.size())
        return out;
    if (lines.size() == 1)
        return {QString(redacted).replace(u'\n', u' ')};
    const qsizetype half = lines.size() / 2;
    out = redactedLines(lines.mid(0, half), redact);
    out += redactedLines(lines.mid(half), redact);
    return out;
}

} // namespace

QString redactedSpeltLines(const QString &text, const TextRedaction &redact)
{
    if (!text.contains(u"\\n"))
        return text;
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = RedactionText::lineEnd(text, at);
        const QStringView line = QStringView(text).mid(at, end - at);
        QString lines;
        bool spelt = false;
        if (line.contains(u"\\n")) {
            lines.reserve(line.size());
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (i + 1 < line.size() && isSpeltLineEnd(line, i + 1)) {
                    lines += u'\n';
                    spelt = true;
                    ++i;
                } else {
                    lines += line.at(i);
                }
            }
        }
        if (spelt) {
            QString redacted = redact(lines);
            if (redacted != lines) {
                out += QStringView(text).mid(copied, at - copied);
                out += redacted.replace(u'\n', QStringLiteral("\\n"));
                copied = end;
            }
        }
        at = end + 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString redactedHeadedRuns(const QString &text, const TextRedaction &redact)
{
    if (!text.contains(u'\n'))
        return text;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    bool changed = false;
    qsizetype i = 0;
    while (i < lines.size()) {
        qsizetype head = 0;
        if (i + 1 < lines.size())
            head = headLength(lines.at(i), sharedShape(lines.at(i), lines.at(i + 1)));
        if (head == 0) {
            out << lines.at(i).toString();
            ++i;
            continue;
        }
        const QStringView prefix = lines.at(i).left(head);
        qsizetype last = i + 1;
        while (last + 1 < lines.size() && RedactionText::hasPrefixShape(lines.at(last + 1), prefix))
            ++last;
        const bool quoted = opensQuote(prefix);
        QStringList bodies;
        QList<bool> closed;
        for (qsizetype l = i; l <= last; ++l) {
            QStringView body = lines.at(l).mid(head);
            const bool closes = quoted && body.endsWith(u'"');
            if (closes)
                body.chop(1);
            bodies << body.toString();
            closed << closes;
        }
        const QStringList redactedBodies = redactedLines(bodies, redact);
        bool runChanged = false;
        for (qsizetype l = i; l <= last; ++l) {
            runChanged = runChanged || redactedBodies.at(l - i) != bodies.at(l - i);
            out << lines.at(l).left(head).toString() + redactedBodies.at(l - i)
                    + (closed.at(l - i) ? QStringLiteral("\"") : QString());
        }
        changed = changed || runChanged;
        i = last + 1;
    }
    return changed ? out.join(u'\n') : text;
}

} // namespace RedactionLines
