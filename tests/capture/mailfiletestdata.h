// SPDX-License-Identifier: GPL-3.0-or-later
// Records and files the mail file's tests share.
#pragma once

#include "capture/mail/email.h"
#include "capture/mail/mailrecordjson.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <sys/stat.h>

namespace MailFileTestData {

using namespace Qt::Literals::StringLiterals;

inline Email record(const QString &body, const QString &subject = u"s"_s)
{
    Email email;
    email.id = QUuid::fromString(u"6F1D2C3B-4A59-4E8D-9C7B-2A1F0E3D4C5B"_s);
    email.from = u"a@b.test"_s;
    email.to = {u"c@d.test"_s};
    email.subject = subject;
    email.body = body;
    email.timestamp = QDateTime(QDate(2026, 12, 11), QTime(19, 30, 0, 250), QTimeZone::utc());
    email.rawHeaders = {{u"subject"_s, subject}};
    return email;
}

// A mail file of `count` small records, with where each record starts.
struct Mailbox
{
    QByteArray bytes;
    QList<qsizetype> starts;
    QStringList subjects;
};

inline Mailbox mailbox(int count)
{
    Mailbox box;
    box.bytes = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            box.bytes += ',';
        Email email = record(u"body of "_s + QString::number(i), u"Order "_s + QString::number(i));
        email.id = QUuid::createUuid();
        box.starts.append(box.bytes.size());
        box.subjects.append(email.subject);
        MailRecordJson::append(box.bytes, email);
    }
    box.bytes += ']';
    return box;
}

inline QStringList subjects(const QList<Email> &emails)
{
    QStringList result;
    for (const Email &email : emails)
        result.append(email.subject);
    return result;
}

// The file's identity: a write of the whole list gives a new one.
inline ino_t inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A record of its own id, with a body of `size` characters.
inline Email sized(const QString &subject, qsizetype size)
{
    Email email = record(QString(size, u'x') + subject, subject);
    email.id = QUuid::createUuid();
    return email;
}

} // namespace MailFileTestData
