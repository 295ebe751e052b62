// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The white space and line breaks of the project files the application reads (.env, the project
// YAML file): Unicode's line breaks, and blanks as tabs and space separators.
namespace TextLines {

inline bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

inline bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The text without blanks at either end (line breaks stay).
inline QString trimmedBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace TextLines
