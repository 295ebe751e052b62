// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Caught mail for the benchmarks: messages of a chosen size, and a mail file of many of them
// written the way the store writes its own.
namespace StoredMail {

// A plain-text message of about `size` bytes.
QByteArray textMessage(int client, int number, qsizetype size);

// The messages of textMessage() for one size, in two parts: a head of their own, and the lines
// after it, which they share and which are made once. A bench sending hundreds of large messages
// then measures their sending, not their making.
class TextMessages
{
public:
    explicit TextMessages(qsizetype size);

    struct Parts
    {
        QByteArray head;
        QByteArrayView lines; // into this object
    };
    // head followed by lines is textMessage(client, number, size), byte for byte.
    Parts parts(int client, int number) const;

private:
    qsizetype m_size;
    QByteArray m_lines;
};

// Writes `messages` messages of about `size` bytes as the mail file at `path`, creating its
// folder; the middle one also holds `marker` when one is given. False when it cannot be written.
bool writeFile(const QString &path, int messages, qsizetype size, const QByteArray &marker = {});

} // namespace StoredMail
