// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of senders that come before the stored mail is listed: they are saved at once in
// a file of their own beside the mail file, so that no sender waits for a load however long it
// takes, and join the mail file once the stored mail is listed.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"

#include <QFile>
#include <QSet>

#include <algorithm>

QString MailStore::arrivingFile() const
{
    return m_dbPath + u".arriving"_qs;
}

void MailStore::readArrivingFileOnce()
{
    std::call_once(m_arrivingFileRead, [this] {
        // A run that ended before they joined the mail file left them here; every one of them
        // that reads was synced before its sender heard of it.
        MailFile::LoadResult left = MailFile::read(arrivingFile(), retentionCap);
        std::lock_guard guard(m_lock);
        m_arrivedBefore = left.emails;
        QSet<QUuid> saved;
        for (const Email &email : std::as_const(m_early))
            saved.insert(email.id);
        for (const Email &email : std::as_const(left.emails)) {
            if (!saved.contains(email.id))
                m_early.append(email);
        }
        // Only a file read whole takes newer messages in front of its own.
        if (left.stored && left.stored->whole())
            m_earlyFile = std::move(left.stored);
    });
}

MailFile::WriteResult MailStore::writeEarly(const QList<Arrival> &arrivals, qsizetype &records,
                                            QString &failure, UniqueFd &unsynced)
{
    readArrivingFileOnce();
    QList<Email> front;
    std::shared_ptr<const MailFile::Stored> from;
    {
        std::lock_guard guard(m_lock);
        front = m_early;
        from = m_earlyFile;
        // Those of an earlier save whose sync failed were refused: their senders send them again.
        front.removeIf([this](const Email &email) { return m_refused.contains(email.id); });
    }
    QSet<QUuid> saved;
    for (const Email &email : std::as_const(front))
        saved.insert(email.id);
    for (const Arrival &arrival : arrivals) {
        if (!saved.contains(arrival.email.id))
            front.prepend(arrival.email);
    }
    if (front.size() > retentionCap)
        front.resize(retentionCap);
    records = front.size();
    std::shared_ptr<const MailFile::Stored> written;
    const MailFile::WriteResult result = MailFile::write(front, m_mailDir, arrivingFile(), {},
                                                         from.get(), &written, &failure, &unsynced);
    if (result == MailFile::WriteResult::written) {
        std::lock_guard guard(m_lock);
        m_early = std::move(front);
        m_earlyFile = std::move(written);
    }
    return result;
}

void MailStore::takeInEarly(std::optional<QList<Email>> known,
                            QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    QList<Email> state;
    QList<Email> early;
    std::optional<Repair> repair;
    std::shared_ptr<const MailFile::Stored> from;
    {
        std::lock_guard guard(m_lock);
        state = m_lastState ? *m_lastState : std::move(known).value_or(QList<Email>());
        early = m_early;
        repair = m_repair;
        from = m_stored;
        state.removeIf([this](const Email &email) { return m_refused.contains(email.id); });
        early.removeIf([this](const Email &email) { return m_refused.contains(email.id); });
    }
    // Newer than all that was stored, in the order they came; those the list took already stand
    // where it put them.
    QSet<QUuid> listed;
    for (const Email &email : std::as_const(state))
        listed.insert(email.id);
    for (auto it = early.crbegin(); it != early.crend(); ++it) {
        if (!listed.contains(it->id))
            state.prepend(*it);
    }
    if (state.size() > retentionCap)
        state.resize(retentionCap);

    QString failure;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (repair) {
        // The mail file holds the front alone while the repair is under way.
        QSet<QUuid> inFront;
        for (const Email &email : std::as_const(repair->front))
            inFront.insert(email.id);
        for (auto it = early.crbegin(); it != early.crend(); ++it) {
            if (!inFront.contains(it->id))
                repair->front.prepend(*it);
        }
        if (repair->front.size() > retentionCap)
            repair->front.resize(retentionCap);
        result = writeFront(repair->front, repair->frontFile, state, failure);
    } else {
        result = writeState(state, from, stored, {}, failure);
    }
    if (result == MailFile::WriteResult::written) {
        // The mail file holds them, synced: the arriving file is no longer needed.
        QFile::remove(arrivingFile());
        MailFile::syncFolder(m_mailDir);
    } else {
        saveFailed(failure);
    }
    std::lock_guard guard(m_lock);
    const bool takenIn = result == MailFile::WriteResult::written;
    if (takenIn) {
        m_early.clear();
        m_earlyFile.reset();
    } else if (!m_lastState) {
        // Senders go on, in front of the list's state; the arriving file keeps what it holds
        // until a later save takes it in.
        setLastStateLocked(state, false);
    }
    m_earlyLeft = !takenIn;
    m_takingIn = false;
    m_commitWake.notify_one();
}
