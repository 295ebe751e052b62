// SPDX-License-Identifier: GPL-3.0-or-later
// The repair of a damaged mail file behind the senders (mailrepair.h): their messages go into the
// mail file meanwhile, and the clean file of everything takes its place once written.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"
#include "capture/mail/mailrepair.h"

#include <QSet>

#include <utility>

MailFile::WriteResult MailStore::writeFront(const QList<Email> &front,
                                            const std::shared_ptr<const MailFile::Stored> &frontFile,
                                            const QList<Email> &state, QString &failure)
{
    std::shared_ptr<const MailFile::Stored> written;
    const MailFile::WriteResult result = MailFile::write(front, m_mailDir, m_dbPath, {},
                                                         frontFile.get(), &written, &failure);
    if (result != MailFile::WriteResult::written)
        return result;
    if (std::exchange(m_saveFailing, false))
        report(u"MailStore: mail is saved to "_qs + m_dbPath + u" again"_qs);
    std::lock_guard guard(m_lock);
    // Their bodies stay in memory until the repair ends: the list reads the others' from the
    // damaged file, and one file is all it reads from.
    m_repair->front = front;
    m_repair->frontFile = std::move(written);
    setLastStateLocked(state, false);
    return result;
}

MailFile::WriteResult MailStore::writeRepair(const QList<Email> &state,
                                             const std::shared_ptr<const MailFile::Stored> &from,
                                             const QSet<QUuid> &frontHeard,
                                             QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                                             QString &failure)
{
    const QString clean = MailRepair::cleanFilePath(m_dbPath);
    std::shared_ptr<const MailFile::Stored> written;
    // The long part, the whole list written anew, leaves the mail file to the senders.
    releaseFile();
    MailFile::WriteResult result
        = MailFile::write(state, m_mailDir, clean, {}, from.get(), &written, &failure);
    if (result == MailFile::WriteResult::written && m_reporting.cleanFileWritten)
        m_reporting.cleanFileWritten();
    takeFile();
    if (result != MailFile::WriteResult::written)
        return result;
    // The messages senders saved meanwhile are newer than all of it.
    QList<Email> whole = state;
    bool heardOfAll = true;
    {
        std::lock_guard guard(m_lock);
        QSet<QUuid> listed;
        for (const Email &email : state)
            listed.insert(email.id);
        QList<Email> newer;
        for (const Email &email : std::as_const(m_repair->front)) {
            if (!frontHeard.contains(email.id) && !listed.contains(email.id)
                && !m_refused.contains(email.id))
                newer.append(email);
        }
        heardOfAll = newer.isEmpty();
        whole = newer + whole;
    }
    if (whole.size() > retentionCap)
        whole.resize(retentionCap);
    if (!heardOfAll) {
        std::shared_ptr<const MailFile::Stored> grown;
        result = MailFile::write(whole, m_mailDir, clean, {}, written.get(), &grown, &failure);
        if (result != MailFile::WriteResult::written)
            return result;
        written = std::move(grown);
    }
    if (!MailRepair::finish(m_dbPath)) {
        failure = u"the repaired file could not take the place of "_qs + m_dbPath;
        return MailFile::WriteResult::failed;
    }
    {
        std::lock_guard guard(m_lock);
        m_repair.reset();
    }
    if (std::exchange(m_saveFailing, false))
        report(u"MailStore: mail is saved to "_qs + m_dbPath + u" again"_qs);
    stateWritten(whole, written, stored);
    return result;
}
