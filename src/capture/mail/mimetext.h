// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// What the MIME reading of a message and the reading of its texts share.
namespace MimeText {

// An ASCII letter in lower case; any other code unit as it is. Names in mail (of headers, of
// days and months) are ASCII, and a letter elsewhere is no case of one of theirs.
constexpr char16_t lowerAscii(char16_t u)
{
    return u >= u'A' && u <= u'Z' ? char16_t(u + 0x20) : u;
}

// A tab or a space separator.
bool isBlank(QChar c);
// ASCII white space, NEL and the Unicode separators.
bool isWhiteSpace(QChar c);

// The text without the characters `predicate` takes at its two ends.
template<typename Predicate>
QStringView trimmedViewBy(QStringView text, Predicate predicate)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && predicate(text.at(begin)))
        ++begin;
    while (end > begin && predicate(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// The same as a text of its own, shared with `text` when nothing is cut.
template<typename Predicate>
QString trimmedBy(const QString &text, Predicate predicate)
{
    const QStringView trimmed = trimmedViewBy(text, predicate);
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

QString trimBlanks(const QString &text);

// Standard base64 with padding, skipping everything outside the alphabet.
// What remains must form whole groups of four with padding only at the end.
std::optional<QByteArray> decodeBase64(QByteArrayView text);

// Text whose character set nobody named: UTF-8 when it is valid UTF-8 (plain
// ASCII is), otherwise the 8-bit set most senders of such text use.
QString decodeUndeclared(QByteArrayView bytes);

} // namespace MimeText
