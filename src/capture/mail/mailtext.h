// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

// A message body as the mailbox keeps it: the UTF-8 bytes it was received or stored in, decoded
// only where it is shown. A large body held as QString would take twice its size for as long as
// it is listed.
//
// Text that UTF-8 cannot carry (a lone surrogate, which an escaped JSON string can name) is kept
// as it is, so that a stored file reads and writes back unchanged. Either way a text has one form
// only, so equal texts compare and hash equal.
class MailText
{
public:
    MailText() = default;
    // Encodes the text; implicit, as it only changes how the same text is held.
    MailText(const QString &text);

    // Bytes known to be valid UTF-8, held as they are.
    static MailText fromValidUtf8(QByteArray bytes)
    {
        MailText text;
        text.m_utf8 = std::move(bytes);
        return text;
    }

    QString toString() const;
    // The text in UTF-8; for a text held as UTF-8 (the usual case) this copies nothing.
    QByteArray toUtf8() const;
    // Whether the text is held as UTF-8, and then its bytes.
    bool isUtf8() const { return !m_isText; }
    const QByteArray &utf8() const { return m_utf8; }

    bool isEmpty() const { return m_isText ? m_text.isEmpty() : m_utf8.isEmpty(); }
    void clear() { *this = MailText(); }
    // The first `length` UTF-16 code units, as QString::left gives them.
    QString left(qsizetype length) const;
    // Case-sensitive, without decoding the text.
    bool contains(QStringView text) const;
    bool startsWith(QStringView text) const;

    friend bool operator==(const MailText &a, const MailText &b)
    {
        return a.m_isText == b.m_isText
            && (a.m_isText ? a.m_text == b.m_text : a.m_utf8 == b.m_utf8);
    }
    friend size_t qHash(const MailText &text, size_t seed = 0) noexcept
    {
        return text.m_isText ? qHash(text.m_text, seed) : qHash(text.m_utf8, seed);
    }

private:
    QByteArray m_utf8;
    QString m_text; // only for text UTF-8 cannot carry
    bool m_isText = false;
};
