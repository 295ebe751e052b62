// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailtext.h"

#include <algorithm>

MailText::MailText(const QString &text)
{
    if (text.isValidUtf16()) {
        // The encoder makes room for three bytes a character: what is not used goes back.
        m_utf8 = text.toUtf8();
        m_utf8.squeeze();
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
