// SPDX-License-Identifier: GPL-3.0-or-later
#include "storedmail.h"

#include "capture/mail/email.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace StoredMail {

namespace {

// Builds plain-text order mails of a chosen size and writes many of them as one JSON array. A
// message is a numbered head followed by copies of this line, as many as fit whole; TextMessages
// splits it so that the copies are made once and shared. writeFile() passes each message through
// the store's own parser and record writer.
const QByteArray line = "Thank you for your order; it will ship within two days.\r\n";

QByteArray head(int client, int number)
{
    return "From: Shop <shop@blog.test>\r\nTo: customer" + QByteArray::number(client)
        + "@example.test\r\nSubject: Order " + QByteArray::number(number)
        + "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
}

// As many lines as fit after the head within `size`.
qsizetype linesBytes(qsizetype headSize, qsizetype size)
{
    // The division drops the part line: with a head of 200 bytes and a size of 1000, 800 / 57
    // gives 14 lines, 798 bytes. A size below the head's gives none.
    return std::max<qsizetype>(0, (size - headSize) / line.size()) * line.size();
}

} // namespace

QByteArray textMessage(int client, int number, qsizetype size)
{
    QByteArray message = head(client, number);
    message.reserve(size + line.size());
    while (message.size() + line.size() <= size)
        message += line;
    return message;
}

TextMessages::TextMessages(qsizetype size)
    : m_size(size)
{
    // The shortest head leaves the most room for lines.
    const qsizetype most = linesBytes(head(0, 0).size(), size);
    m_lines.reserve(most);
    while (m_lines.size() < most)
        m_lines += line;
}

// The view points into m_lines, so this object must outlive the parts. A longer number makes a
// longer head and so never asks for more lines than m_lines holds.
TextMessages::Parts TextMessages::parts(int client, int number) const
{
    Parts parts {head(client, number), {}};
    parts.lines = QByteArrayView(m_lines).first(linesBytes(parts.head.size(), m_size));
    return parts;
}

bool writeFile(const QString &path, int messages, qsizetype size, const QByteArray &marker)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[");
    QByteArray record;
    for (int i = 0; i < messages; ++i) {
        QByteArray raw = textMessage(i, i, size);
        // The middle index is rounded down: 2 of 5 messages, 0 of a single one. The marker comes
        // on top of `size`.
        if (i == messages / 2 && !marker.isEmpty())
            raw.append(marker + "\r\n");
        const std::optional<Email> email = MailStore::parse(raw);
        if (!email)
            return false;
        // Emptied for the next record, so that memory holds one record at a time and not the whole
        // file.
        record.resize(0);
        if (i > 0)
            record.append(',');
        MailRecordJson::append(record, *email);
        if (file.write(record) != record.size())
            return false;
    }
    return file.write("]") == 1 && file.flush();
}

} // namespace StoredMail
