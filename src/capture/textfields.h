// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <limits>
#include <optional>

// Strict readers for the fields of what other programs send the catchers (header values, log
// fields, payload lines). Header-only, so that the fuzz targets build the parsers from their
// sources alone.
namespace TextFields {

// The text without spaces and tabs at either end (HTTP's optional white space).
inline QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

inline char16_t codeUnit(QChar c)
{
    return c.unicode();
}

inline char16_t codeUnit(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

// A decimal integer with an optional sign and nothing else (ASCII digits only); none when it
// does not fit the type. The text is a QStringView, or a QByteArrayView of ASCII.
template<typename Int, typename Text>
std::optional<Int> decimalInteger(const Text &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (codeUnit(text[i]) == u'+' || codeUnit(text[i]) == u'-')) {
        negative = codeUnit(text[i]) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the type's minimum fits.
    Int value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = codeUnit(text[i]);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const Int digit = Int(c - u'0');
        if (value < (std::numeric_limits<Int>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<Int>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace TextFields
