// SPDX-License-Identifier: GPL-3.0-or-later
// A mail file of large records that the tests of its changes in place save over.
#pragma once

#include "capture/mail/mailfile.h"
#include "mailfiletestdata.h"
#include "support/testenvironment.h"

#include <QList>
#include <QString>

#include <memory>

namespace MailFileTestData {

// A mail file of `count` large records of `size` characters each, as written, and saves of its
// list in place.
struct LargeRecords
{
    explicit LargeRecords(qsizetype size, int count = 4)
    {
        for (int i = 0; i < count; ++i)
            emails.append(sized(u"large "_s + QString::number(i), size));
        if (MailFile::write(emails, folder, file, {}, nullptr, &stored)
            != MailFile::WriteResult::written)
            stored.reset();
    }

    // The list written over the file, as a save a sender waits for (unsynced); whether it was.
    bool save(bool cutEndLater)
    {
        std::shared_ptr<const MailFile::Stored> next;
        UniqueFd unsynced;
        if (MailFile::write(emails, folder, file, {}, stored.get(), &next, nullptr, &unsynced,
                            cutEndLater)
                != MailFile::WriteResult::written
            || !next)
            return false;
        stored = next;
        return true;
    }

    // Room of `bytes` made in front of the first record, to the end; whether it was.
    bool makeRoom(qint64 bytes)
    {
        std::shared_ptr<const MailFile::Stored> made
            = MailFile::Stored::makeRoom(*stored, file, bytes, [] { return false; });
        if (!made)
            return false;
        stored = made;
        return true;
    }

    // A newer record in front and the oldest dropped, saved as a sender's save is; whether it
    // was.
    bool saveNewer(const QString &subject, qsizetype size)
    {
        emails.prepend(sized(subject, size));
        emails.removeLast();
        return save(true);
    }

    TempAppSupport env;
    const QString folder = env.path(u"mail"_s);
    const QString file = folder + u"/mail.db"_s;
    QList<Email> emails;
    std::shared_ptr<const MailFile::Stored> stored;
};

} // namespace MailFileTestData
