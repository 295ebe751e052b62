// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailtext.h"

#include <algorithm>

namespace {

// The UTF-8 of a valid UTF-16 text, in room of its exact size: the general encoder makes room
// for three bytes a character, which for a large body means three times its size at once,
// for every message being read.
QByteArray exactUtf8(QStringView text)
{
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    qsizetype length = 0;
    for (const char16_t *p = begin; p < end; ++p) {
        const char16_t u = *p;
        if (u < 0x80) {
            length += 1;
        } else if (u < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(u)) {
            length += 4;
            ++p;
        } else {
            length += 3;
        }
    }
    QByteArray out(length, Qt::Uninitialized);
    char *o = out.data();
    for (const char16_t *p = begin; p < end; ++p) {
        const char16_t u = *p;
        if (u < 0x80) {
            *o++ = char(u);
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u)) {
            const char32_t c = QChar::surrogateToUcs4(u, p[1]);
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
            ++p;
        } else {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

} // namespace

MailText::MailText(const QString &text)
{
    if (text.isValidUtf16()) {
        m_utf8 = exactUtf8(text);
    } else {
        m_text = text;
        m_isText = true;
    }
}

QString MailText::toString() const
{
    return m_isText ? m_text : QString::fromUtf8(m_utf8);
}

QByteArray MailText::toUtf8() const
{
    return m_isText ? m_text.toUtf8() : m_utf8;
}

QString MailText::left(qsizetype length) const
{
    if (m_isText)
        return m_text.left(length);
    if (length <= 0)
        return QString();
    // No character takes more than three bytes per UTF-16 unit; a character cut at the end is
    // left out whole.
    qsizetype end = std::min(m_utf8.size(), 3 * length);
    if (end < m_utf8.size()) {
        while (end > 0 && (static_cast<unsigned char>(m_utf8.at(end)) & 0xC0) == 0x80)
            --end;
    }
    return QString::fromUtf8(QByteArrayView(m_utf8).first(end)).left(length);
}

bool MailText::contains(QStringView text) const
{
    if (m_isText)
        return m_text.contains(text);
    // Valid UTF-8 in valid UTF-8 is only ever found at character boundaries.
    return QByteArrayView(m_utf8).indexOf(text.toUtf8()) >= 0;
}

bool MailText::startsWith(QStringView text) const
{
    if (m_isText)
        return m_text.startsWith(text);
    return QByteArrayView(m_utf8).startsWith(text.toUtf8());
}
