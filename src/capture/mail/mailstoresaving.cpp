// SPDX-License-Identifier: GPL-3.0-or-later
// How the mail list reaches its file: the saves senders wait for, the delayed saves of other
// changes, the worker's write, and the bodies let go once the file holds them.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <utility>

bool MailStore::receive(QByteArray rawMessage, const QStringList &envelopeRecipients,
                        LineEnds lineEnds)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closedToSenders)
            return false;
    }
    if (lineEnds == LineEnds::asReceived)
        Email::normalizeLineEnds(rawMessage);
    std::optional<Email> email = Email::fromLfMessage(std::move(rawMessage));
    if (!email)
        return true;
    email->addressToEnvelope(envelopeRecipients);
    std::unique_lock guard(m_lock);
    if (m_closedToSenders)
        return false;
    // Listed as any message is, in the order the saves put them in the file, and before the
    // list hears of the save that holds it.
    QMetaObject::invokeMethod(
        this, [this, record = *email] { add(record); }, Qt::QueuedConnection);
    m_arrivals.append(std::move(*email));
    const qint64 mine = ++m_arrived;
    if (m_lastState)
        saveArrivalsLocked();
    else // a save before the stored mail is listed would drop it
        QMetaObject::invokeMethod(this, &MailStore::startLoad, Qt::QueuedConnection);
    m_arrivalsDone.wait_for(guard, keptWait, [&] {
        return m_closedToSenders || m_arrivalsSaved >= mine || m_arrivalsFailed >= mine;
    });
    return m_arrivalsSaved >= mine;
}

void MailStore::closeToSenders()
{
    {
        std::lock_guard guard(m_lock);
        m_closedToSenders = true;
    }
    m_arrivalsDone.notify_all();
}

void MailStore::stateKnown()
{
    std::lock_guard guard(m_lock);
    if (m_lastState)
        return;
    m_lastState = m_emails;
    saveArrivalsLocked();
}

void MailStore::saveArrivalsLocked()
{
    // One queued at a time: what arrives while it is written goes into the next, which starts as
    // it ends.
    if (m_arrivalSaveQueued || m_arrivals.isEmpty() || !m_lastState)
        return;
    m_arrivalSaveQueued = true;
    m_worker.start([this] { writeWaiting(false); });
}

void MailStore::saveAtOnceIfMuchWaits()
{
    // One such save at a time: what comes while it is written goes into the next, which starts
    // as it ends, so the bodies waiting are what arrives during one write, however fast it comes.
    if (m_unsavedBodyBytes >= unsavedBodiesSavedAtOnce && m_writesUnderWay == 0
        && m_saveTimer.isActive()) {
        m_saveTimer.stop();
        writeNow();
    }
}

void MailStore::schedulePersist()
{
    if (m_savesDisabled)
        return;
    // A save before the stored mail has joined the list would drop it.
    if (m_loading) {
        m_saveAfterLoad = true;
        return;
    }
    // Not put off by later changes: under a steady stream of mail the bodies still reach the
    // file, and leave memory, within the delay.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void MailStore::flush()
{
    // A load not started yet is needed only by mail that came in before it.
    if (m_loading && (m_loadStarted || m_saveAfterLoad)) {
        startLoad();
        m_worker.waitForDone();
        finishLoad();
    }
    const bool pending = m_saveTimer.isActive();
    m_saveTimer.stop();
    m_quitting = true;
    if (pending) {
        takeSnapshot();
        startWriter();
    }
    m_worker.waitForDone();
    m_quitting = false;
}

void MailStore::writeNow()
{
    // Every change restarts the timer, so the list now is the state after the
    // last change of the burst. It replaces a state still waiting: only the
    // newest is ever written.
    takeSnapshot();
    startWriter();
}

void MailStore::takeSnapshot()
{
    std::lock_guard guard(m_lock);
    m_pendingSnapshot = m_emails;
    // A snapshot it replaces was never written: its new bodies are this one's too.
    m_pendingBodyBytes += m_unsavedBodyBytes;
    m_unsavedBodyBytes = 0;
}

void MailStore::bodiesLeftTheQueue(qsizetype bytes)
{
    {
        std::lock_guard guard(m_lock);
        // Bodies added without ingest() were never counted.
        m_bodiesNotOnDisk = std::max<qsizetype>(0, m_bodiesNotOnDisk - bytes);
    }
    m_roomForBodies.notify_all();
}

void MailStore::startWriter()
{
    ++m_writesUnderWay;
    m_worker.start([this] { writeWaiting(true); });
}

void MailStore::writeWaiting(bool counted)
{
    const QString folder = m_mailDir;
    const QString file = m_dbPath;
    QList<std::pair<QUuid, Email::BodiesInFile>> stored;
    // Told on every way out, so that the next save may start.
    const auto report = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            this, [this, stored = std::move(stored), counted] { writeFinished(stored, counted); },
            Qt::QueuedConnection);
    });
    std::optional<QList<Email>> snapshot;
    std::shared_ptr<const MailFile::Stored> from;
    qsizetype newBodyBytes = 0;
    qint64 arrivedUpTo = 0;
    {
        std::lock_guard guard(m_lock);
        snapshot.swap(m_pendingSnapshot);
        newBodyBytes = std::exchange(m_pendingBodyBytes, 0);
        from = m_stored;
        QList<Email> arrivals;
        if (m_lastState) {
            m_arrivalSaveQueued = false;
            if (!m_arrivals.isEmpty()) {
                arrivals.swap(m_arrivals);
                arrivedUpTo = m_arrived;
            }
        }
        if (!snapshot && arrivals.isEmpty())
            return; // an earlier run took it
        // The messages of waiting senders go in front of the newest state, unless the list
        // has them already; the list puts them there too when it hears of them.
        // Taken, not shared, so that the messages go in front without a copy of the list; this
        // save sets it again.
        QList<Email> state = snapshot ? std::move(*snapshot) : std::exchange(*m_lastState, {});
        // A list that has not yet heard of the newest saves may still hold messages whose
        // bodies they cut off the file's end, which its retention drops too.
        if (snapshot && from) {
            state.removeIf([&](const Email &email) {
                return email.bodiesInFile && !from->place(email.id);
            });
        }
        if (!arrivals.isEmpty()) {
            QSet<QUuid> listed;
            listed.reserve(state.size());
            for (const Email &email : std::as_const(state))
                listed.insert(email.id);
            for (Email &email : arrivals) {
                if (!listed.contains(email.id))
                    state.prepend(std::move(email));
            }
            if (state.size() > retentionCap)
                state.resize(retentionCap);
        }
        snapshot = std::move(state);
    }
    // What the next messages of waiting senders go in front of: this state, its large bodies
    // left in the file once it holds them, so that this copy does not keep them in memory.
    QList<Email> lastState = *snapshot;
    const auto keepLastState = qScopeGuard([&] {
        std::lock_guard guard(m_lock);
        m_lastState = std::move(lastState);
    });
    // A newer state waiting makes this one pointless: it is given up for the newer one,
    // except right after another was given up (a steady stream of changes must still
    // reach the disk), or when senders wait for it. Quitting waits for the newest alone.
    const bool mayAbandon = !m_lastWriteAbandoned;
    const bool sendersWait = arrivedUpTo > 0;
    std::shared_ptr<const MailFile::Stored> written;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (from && MailFile::holds(*snapshot, *from)) {
        written = from; // saved already, by a save for waiting senders
    } else {
        result = MailFile::write(
            *snapshot, folder, file,
            [&] {
                if (sendersWait || (!mayAbandon && !m_quitting))
                    return false;
                std::lock_guard guard(m_lock);
                return m_pendingSnapshot.has_value();
            },
            from.get(), &written);
    }
    m_lastWriteAbandoned = result == MailFile::WriteResult::abandoned;
    if (m_lastWriteAbandoned) {
        // The newer state waiting holds these bodies too, and writes them.
        std::lock_guard guard(m_lock);
        m_pendingBodyBytes += newBodyBytes;
        newBodyBytes = 0;
    }
    if (sendersWait) {
        {
            std::lock_guard guard(m_lock);
            qint64 &outcome = result == MailFile::WriteResult::written ? m_arrivalsSaved
                                                                       : m_arrivalsFailed;
            outcome = std::max(outcome, arrivedUpTo);
        }
        m_arrivalsDone.notify_all();
    }
    // Written or not, waiting for this write no longer helps: senders may go on.
    const auto release = qScopeGuard([&] { bodiesLeftTheQueue(newBodyBytes); });
    if (result != MailFile::WriteResult::written)
        return;
    if (written) {
        {
            std::lock_guard guard(m_lock);
            m_stored = written;
        }
        // The large bodies written now need not stay in memory.
        for (qsizetype i = 0; i < snapshot->size(); ++i) {
            const Email &email = snapshot->at(i);
            if (!email.bodiesInFile && email.bodyBytes() > bodiesKeptInMemory
                && written->place(email.id)) {
                lastState[i] = email.withoutBodies();
                stored.append({email.id, *lastState.at(i).bodiesInFile});
            }
        }
    }
    // The writer's hold on the bodies ends before the list is told to let them go.
    const qsizetype records = snapshot->size();
    snapshot.reset();
    if (m_reporting.written)
        m_reporting.written(records);
}

void MailStore::writeFinished(const QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                              bool counted)
{
    if (counted)
        --m_writesUnderWay;
    if (!stored.isEmpty())
        leaveBodiesInFile(stored);
    saveAtOnceIfMuchWaits();
    // No more mail on its way to the file: the room kept for it goes back to the system.
    if (m_writesUnderWay == 0 && !m_saveTimer.isActive()) {
        std::vector<QByteArray> spare;
        std::lock_guard guard(m_spareLock);
        spare.swap(m_spareRoom);
        m_spareRoomBytes = 0;
    }
}

QByteArray MailStore::spareRoom(qsizetype size)
{
    std::lock_guard guard(m_spareLock);
    const auto it = std::find_if(m_spareRoom.begin(), m_spareRoom.end(),
                                 [size](const QByteArray &room) { return room.capacity() >= size; });
    if (it == m_spareRoom.end())
        return {};
    QByteArray room = std::move(*it);
    m_spareRoom.erase(it);
    m_spareRoomBytes -= room.capacity();
    return room;
}

void MailStore::keepRoom(MailText &body)
{
    if (!body.isUtf8()) {
        body.clear();
        return;
    }
    QByteArray bytes = body.utf8();
    body.clear();
    // Held elsewhere too (a view's copy of the list), the bytes stay theirs.
    const qsizetype capacity = bytes.capacity();
    if (!bytes.isDetached() || capacity < spareRoomFrom)
        return;
    std::lock_guard guard(m_spareLock);
    if (m_spareRoomBytes + capacity > spareRoomKept)
        return;
    bytes.resize(0); // keeps the room
    m_spareRoom.push_back(std::move(bytes));
    m_spareRoomBytes += capacity;
}

void MailStore::leaveBodiesInFile(const QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    QHash<QUuid, const Email::BodiesInFile *> byId;
    byId.reserve(stored.size());
    for (const auto &[id, summary] : stored)
        byId.insert(id, &summary);
    bool changed = false;
    for (Email &email : m_emails) {
        // The file's place of an id is its first record's.
        const auto it = byId.constFind(email.id);
        if (it == byId.cend())
            continue;
        if (!email.bodiesInFile) {
            email.bodiesInFile = **it;
            keepRoom(email.body);
            email.htmlBody.reset();
            changed = true;
        }
        byId.erase(it);
    }
    // Views hold copies of the list: told, they let the bodies go too.
    if (changed)
        Q_EMIT emailsChanged();
}

bool MailStore::writeToDisk(const QList<Email> &emails, const QString &folder, const QString &file)
{
    return MailFile::write(emails, folder, file) == MailFile::WriteResult::written;
}
