// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/envfile.h"

#include "core/textlines.h"

namespace {

// Turns .env text into a map in one pass. parse() cuts the text at line breaks and trims each
// piece, isKey() decides whether the line counts, and parsedValue() either strips a matching pair
// of quotes or has withoutComment() cut a trailing comment. No state outlives a call.
bool isKey(const QString &key)
{
    const auto isAsciiLetter = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    if (key.isEmpty() || !(isAsciiLetter(key.front()) || key.front() == u'_'))
        return false;
    for (const QChar c : key) {
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'_')
            return false;
    }
    return true;
}

// A comment starts at the first "#" that follows white space; the white space before it goes too.
QString withoutComment(const QString &value)
{
    // Starts at 1 because the character before is examined: "a#b" stays whole and "a # b" becomes
    // "a".
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value.at(i) != u'#' || !value.at(i - 1).isSpace())
            continue;
        qsizetype start = i - 1;
        while (start > 0 && value.at(start - 1).isSpace())
            --start;
        return value.left(start).trimmed();
    }
    return value;
}

QString parsedValue(const QString &value)
{
    // The length check keeps a single quote character from matching itself as both ends.
    if (value.size() >= 2 && value.front() == value.back()
        && (value.front() == u'"' || value.front() == u'\''))
        return value.mid(1, value.size() - 2);
    return withoutComment(value);
}

} // namespace

namespace EnvFile {

QMap<QString, QString> parse(const QString &text)
{
    QMap<QString, QString> values;
    qsizetype start = 0;
    // Every break character ends a line of its own: "\r\n" gives an empty line between them.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The position just past the end counts as a break, so a last line without one is still
        // read.
        if (i < text.size() && !TextLines::isLineBreak(text.at(i)))
            continue;
        QString line = text.mid(start, i - start).trimmed();
        start = i + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(QLatin1StringView("export ")))
            line.remove(0, 7);
        // Only the first "=" separates: "A=b=c" gives A the value "b=c".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!isKey(key))
            continue;
        values.insert(key, parsedValue(line.mid(equals + 1).trimmed()));
    }
    return values;
}

} // namespace EnvFile
