// SPDX-License-Identifier: GPL-3.0-or-later
#include "storedmail.h"

#include "capture/mail/email.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace StoredMail {

QByteArray textMessage(int client, int number, qsizetype size)
{
    QByteArray message = "From: Shop <shop@blog.test>\r\nTo: customer" + QByteArray::number(client)
        + "@example.test\r\nSubject: Order " + QByteArray::number(number)
        + "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    const QByteArray line = "Thank you for your order; it will ship within two days.\r\n";
    message.reserve(size + line.size());
    while (message.size() + line.size() <= size)
        message += line;
    return message;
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
        if (i == messages / 2 && !marker.isEmpty())
            raw.append(marker + "\r\n");
        const std::optional<Email> email = MailStore::parse(raw);
        if (!email)
            return false;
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
