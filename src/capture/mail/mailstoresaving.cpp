// SPDX-License-Identifier: GPL-3.0-or-later
// How the mail list reaches its file: the delayed saves of its changes, the worker's write (the
// saves senders wait for are in mailstorearrivals.cpp), and the bodies let go once the file
// holds them.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <utility>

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
    m_pendingSnapshotListed = m_listedArrivals;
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
    m_worker.start([this] { writeWaiting(); });
}

void MailStore::writeWaiting()
{
    QList<std::pair<QUuid, Email::BodiesInFile>> stored;
    // Told on every way out, so that the next save may start.
    const auto report = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            this, [this, stored = std::move(stored)] { writeFinished(stored, true); },
            Qt::QueuedConnection);
    });
    takeFile();
    const auto fileFree = qScopeGuard([this] { releaseFile(); });
    // Messages of the arriving file that a failed take-in left there go into the mail file now.
    bool takeIn = false;
    {
        std::lock_guard guard(m_lock);
        takeIn = m_earlyLeft && m_lastState;
    }
    if (takeIn)
        takeInEarly(std::nullopt, stored);
    writeSnapshot(stored);
}

void MailStore::takeFile()
{
    std::unique_lock guard(m_lock);
    m_fileFree.wait(guard, [this] { return !m_fileBusy; });
    m_fileBusy = true;
}

void MailStore::releaseFile()
{
    {
        std::lock_guard guard(m_lock);
        m_fileBusy = false;
    }
    // Senders' messages waiting go to the file next. Woken once the lock is let go, neither
    // waits for it.
    m_commitWake.notify_one();
    m_fileFree.notify_all();
}

bool MailStore::committerMakesLocked(const QList<Email> &state, qint64 listedUpTo) const
{
    if (!m_lastState)
        return false;
    // The committer puts each message waiting in front of the state saved last, newest first,
    // and drops what passes the cap. Those the list took after this state come in front of it
    // all.
    QList<const Email *> waiting;
    for (auto it = m_arrivals.crbegin(); it != m_arrivals.crend(); ++it) {
        if (it->number <= listedUpTo)
            waiting.append(&it->email);
    }
    if (waiting.isEmpty())
        return false;
    const QList<Email> &saved = *m_lastState;
    const qsizetype made = std::min(retentionCap, waiting.size() + saved.size());
    if (state.size() != made)
        return false;
    for (qsizetype i = 0; i < made; ++i) {
        const Email &mine = i < waiting.size() ? *waiting.at(i) : saved.at(i - waiting.size());
        if (state.at(i).id != mine.id || state.at(i).isRead != mine.isRead)
            return false;
    }
    return true;
}

void MailStore::writeSnapshot(QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    std::optional<QList<Email>> snapshot;
    std::shared_ptr<const MailFile::Stored> from;
    qsizetype newBodyBytes = 0;
    bool repairing = false;
    QSet<QUuid> frontHeard;
    bool madeByTheCommitter = false;
    {
        std::lock_guard guard(m_lock);
        snapshot.swap(m_pendingSnapshot);
        if (!snapshot)
            return; // an earlier run took it
        newBodyBytes = std::exchange(m_pendingBodyBytes, 0);
        from = m_stored;
        // A list that has not yet heard of the newest saves may still hold messages whose
        // bodies they cut off the file's end, which its retention drops too.
        if (from) {
            snapshot->removeIf(
                [&](const Email &email) { return email.bodiesInFile && !from->place(email.id); });
        }
        if (!m_refused.isEmpty())
            snapshot->removeIf([&](const Email &email) { return m_refused.contains(email.id); });
        // Messages of senders saved since the list took this state are newer than all of it:
        // they stay in front, where the file has them.
        const qint64 listedUpTo = m_pendingSnapshotListed;
        m_savedUnheard.removeIf([&](const auto &saved) { return saved.first <= listedUpTo; });
        if (!m_savedUnheard.isEmpty() && m_lastState) {
            QSet<QUuid> listed;
            listed.reserve(snapshot->size());
            for (const Email &email : std::as_const(*snapshot))
                listed.insert(email.id);
            QHash<QUuid, const Email *> saved;
            for (const Email &email : std::as_const(*m_lastState))
                saved.insert(email.id, &email);
            for (const auto &[arrival, id] : std::as_const(m_savedUnheard)) {
                if (const Email *email = saved.value(id); email && !listed.contains(id))
                    snapshot->prepend(*email);
            }
            if (snapshot->size() > retentionCap)
                snapshot->resize(retentionCap);
        }
        // The messages the mail file holds now are in this state, or were deleted from it.
        repairing = m_repair.has_value();
        madeByTheCommitter = !repairing && committerMakesLocked(*snapshot, listedUpTo);
        if (repairing) {
            for (const Email &email : std::as_const(m_repair->front))
                frontHeard.insert(email.id);
        }
    }
    if (madeByTheCommitter) {
        bodiesLeftTheQueue(newBodyBytes);
        return;
    }
    // A newer state waiting makes this one pointless: it is given up for the newer one,
    // except right after another was given up (a steady stream of changes must still
    // reach the disk). Quitting waits for the newest alone.
    const bool mayAbandon = !m_lastWriteAbandoned;
    QString failure;
    const qsizetype records = snapshot->size();
    // A repair is never given up for a newer state: each would start it over.
    const MailFile::WriteResult result = repairing
        ? writeRepair(*snapshot, from, frontHeard, stored, failure)
        : writeState(
              *snapshot, from, stored,
              [&] {
                  if (!mayAbandon && !m_quitting)
                      return false;
                  std::lock_guard guard(m_lock);
                  return m_pendingSnapshot.has_value();
              },
              // Records it drops are cut off by the committer once no sender waits, as its own.
              failure, nullptr, records == retentionCap);
    snapshot.reset(); // the writer's hold on the bodies ends before the list lets them go
    m_lastWriteAbandoned = result == MailFile::WriteResult::abandoned;
    if (m_lastWriteAbandoned) {
        // The newer state waiting holds these bodies too, and writes them.
        std::lock_guard guard(m_lock);
        m_pendingBodyBytes += newBodyBytes;
        newBodyBytes = 0;
    }
    if (result == MailFile::WriteResult::failed)
        saveFailed(failure);
    else if (result == MailFile::WriteResult::written && m_reporting.written)
        m_reporting.written(records);
    // Written or not, waiting for this write no longer helps: senders may go on.
    bodiesLeftTheQueue(newBodyBytes);
}

MailFile::WriteResult MailStore::writeState(QList<Email> &state,
                                            const std::shared_ptr<const MailFile::Stored> &from,
                                            QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                                            const std::function<bool()> &abandon, QString &failure,
                                            UniqueFd *unsynced, bool cutEndLater,
                                            const MailFile::EncodedRecords *encoded,
                                            std::optional<qsizetype> fresh)
{
    std::shared_ptr<const MailFile::Stored> written;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (from && MailFile::holds(state, *from)) {
        written = from; // saved already
    } else {
        result = MailFile::write(state, m_mailDir, m_dbPath, abandon, from.get(), &written,
                                 &failure, unsynced, cutEndLater, encoded);
        if (result != MailFile::WriteResult::written)
            return result;
        if (std::exchange(m_saveFailing, false))
            report(u"MailStore: mail is saved to "_qs + m_dbPath + u" again"_qs);
    }
    stateWritten(std::move(state), written, stored, fresh);
    return result;
}

void MailStore::stateWritten(QList<Email> state,
                             const std::shared_ptr<const MailFile::Stored> &written,
                             QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                             std::optional<qsizetype> fresh)
{
    // What the next messages of waiting senders go in front of: this state, its large bodies
    // left in the file once it holds them, so that this copy does not keep them in memory.
    if (written) {
        const qsizetype looked = std::min(state.size(), fresh.value_or(state.size()));
        for (qsizetype i = 0; i < looked; ++i) {
            const Email &email = state.at(i);
            if (!email.bodiesInFile && email.bodyBytes() > bodiesKeptInMemory
                && written->place(email.id)) {
                Email without = email.withoutBodies();
                stored.append({without.id, *without.bodiesInFile});
                state[i] = std::move(without);
            }
        }
    }
    std::lock_guard guard(m_lock);
    // Only a state the file holds: messages of a failed save must never reach it later.
    keepLastStateLocked(std::move(state), written != nullptr);
    if (written)
        m_stored = written;
}

void MailStore::keepLastStateLocked(QList<Email> state, bool lean)
{
    // Refused while this state was written (a sync of earlier arrivals that failed): the file
    // may hold them, and the next save writes it anew without them.
    if (!m_refused.isEmpty())
        state.removeIf([this](const Email &email) { return m_refused.contains(email.id); });
    setLastStateLocked(std::move(state), lean);
}

void MailStore::setLastStateLocked(QList<Email> state, bool lean)
{
    m_lastState = std::move(state);
    // Any message that came so far: the committer narrows it for the states it makes.
    m_lastStateArrivals = m_arrived;
    m_lastStateLean = lean;
}

void MailStore::saveFailed(const QString &failure)
{
    // Once, until a save succeeds again: the next message tries again, and a full disk would
    // otherwise log every one.
    if (std::exchange(m_saveFailing, true))
        return;
    report(u"MailStore: could not save mail to "_qs + m_dbPath + u": "_qs
           + (failure.isEmpty() ? u"unknown error"_qs : failure));
}

void MailStore::report(const QString &line)
{
    if (!m_reporting.log)
        return;
    QMetaObject::invokeMethod(
        this, [this, line] { m_reporting.log(line); }, Qt::QueuedConnection);
}

void MailStore::refuse(const QSet<QUuid> &ids)
{
    {
        std::lock_guard guard(m_lock);
        m_refused.unite(ids);
    }
    // Listed already, as every message is on arrival: the list lets them go too.
    QMetaObject::invokeMethod(
        this, [this, ids] { remove(ids); }, Qt::QueuedConnection);
}

void MailStore::writeFinished(const QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                              bool counted)
{
    if (counted)
        --m_writesUnderWay;
    if (!stored.isEmpty())
        leaveBodiesInFile(stored);
    saveAtOnceIfMuchWaits();
    // No more mail on its way to the file: the room kept for it goes back to the system. While
    // the committer runs, it lets the room go as it ends; one that ends after this look lets go
    // of the room kept above too, since it says it ended before it lets go.
    if (m_writesUnderWay == 0 && !m_saveTimer.isActive()) {
        std::unique_lock guard(m_lock);
        if (!m_committing) {
            guard.unlock();
            letSpareRoomGo();
        }
    }
}

void MailStore::letSpareRoomGo()
{
    std::vector<QByteArray> spare;
    std::lock_guard guard(m_spareLock);
    spare.swap(m_spareRoom);
    m_spareRoomBytes = 0;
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

qsizetype MailStore::spareRoomBytes() const
{
    std::lock_guard guard(m_spareLock);
    return m_spareRoomBytes;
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
