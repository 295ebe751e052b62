// SPDX-License-Identifier: GPL-3.0-or-later
// How the mail list reaches its file: the saves senders wait for, the delayed saves of other
// changes, the worker's write, and the bodies let go once the file holds them.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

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
    const qint64 mine = ++m_arrived;
    const QUuid id = email->id;
    m_unlisted.append({mine, *email});
    QMetaObject::invokeMethod(this, &MailStore::listArrival, Qt::QueuedConnection);
    m_arrivals.append({mine, std::move(*email)});
    // A save before the stored mail is listed would drop it.
    if (!m_lastState)
        QMetaObject::invokeMethod(this, &MailStore::startLoad, Qt::QueuedConnection);
    // Woken alone: when a save holding its message has ended, or when it may write the messages
    // waiting. Waking every sender at each of those would have them queue for the lock.
    Waiter me {mine, {}};
    m_waiters.push_back(&me);
    const auto deadline = std::chrono::steady_clock::now() + m_keptWait;
    while (!m_closedToSenders && !settledLocked(mine)) {
        // No save of senders under way: this sender writes the messages waiting, its own among
        // them, on its own thread. Handed to another thread, each save would wait for that
        // thread to wake, on a busy machine longer than the write and its sync take.
        if (m_lastState && !m_arrivalsSaving && !m_fileBusy && !m_arrivals.isEmpty()) {
            m_arrivalsSaving = true;
            m_fileBusy = true;
            guard.unlock();
            QList<std::pair<QUuid, Email::BodiesInFile>> stored;
            std::optional<ArrivalsWritten> written = writeArrivals(stored, true);
            // The next messages waiting are written while these reach the disk.
            guard.lock();
            m_fileBusy = false;
            wakeWriterLocked();
            guard.unlock();
            m_arrivalsDone.notify_all();
            if (written)
                syncArrivals(std::move(*written));
            QMetaObject::invokeMethod(
                this, [this, stored = std::move(stored)] { writeFinished(stored, false); },
                Qt::QueuedConnection);
            guard.lock();
            continue;
        }
        if (me.woken.wait_until(guard, deadline) == std::cv_status::timeout)
            break;
    }
    std::erase(m_waiters, &me);
    if (m_arrivalsSaved >= mine && !failedLocked(mine))
        return true;
    // Told to try again, the sender will: a message no save has taken yet is not kept. One a
    // save is writing may still reach the file.
    if (m_arrivals.removeIf([&](const auto &waiting) { return waiting.first == mine; }) > 0) {
        // Another sender writes the messages still waiting.
        wakeWriterLocked();
        guard.unlock();
        refuse({id});
    }
    return false;
}

bool MailStore::failedLocked(qint64 arrival) const
{
    // A later save may have succeeded by the time this sender wakes: a failed one is looked up
    // by its own arrivals.
    return std::any_of(
        m_arrivalsFailed.cbegin(), m_arrivalsFailed.cend(),
        [arrival](const auto &range) { return range.first <= arrival && arrival <= range.second; });
}

bool MailStore::settledLocked(qint64 arrival) const
{
    return m_arrivalsSaved >= arrival || failedLocked(arrival);
}

void MailStore::wakeSettledLocked()
{
    for (Waiter *waiter : m_waiters) {
        if (m_closedToSenders || settledLocked(waiter->arrival))
            waiter->woken.notify_one();
    }
}

void MailStore::wakeWriterLocked()
{
    if (!m_lastState || m_arrivalsSaving || m_fileBusy || m_arrivals.isEmpty())
        return;
    // A sender whose message waits: every save takes all that wait, so theirs are the newest.
    const qint64 firstWaiting = m_arrivals.first().first;
    for (Waiter *waiter : m_waiters) {
        if (waiter->arrival >= firstWaiting) {
            waiter->woken.notify_one();
            return;
        }
    }
}

void MailStore::listArrival()
{
    std::optional<std::pair<qint64, Email>> next;
    {
        std::lock_guard guard(m_lock);
        if (m_unlisted.isEmpty())
            return;
        next = m_unlisted.takeFirst();
    }
    m_listedArrivals = next->first;
    add(next->second);
}

void MailStore::closeToSenders()
{
    QSet<QUuid> refused;
    {
        std::lock_guard guard(m_lock);
        m_closedToSenders = true;
        // Their senders hear they were not kept, and will send them again.
        for (const auto &[arrival, email] : std::as_const(m_arrivals))
            refused.insert(email.id);
        m_arrivals.clear();
        wakeSettledLocked();
    }
    m_arrivalsDone.notify_all();
    if (!refused.isEmpty())
        refuse(refused);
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
    m_worker.start([this] { writeWaiting(true); });
}

void MailStore::writeWaiting(bool counted)
{
    QList<std::pair<QUuid, Email::BodiesInFile>> stored;
    // Told on every way out, so that the next save may start.
    const auto report = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            this, [this, stored = std::move(stored), counted] { writeFinished(stored, counted); },
            Qt::QueuedConnection);
    });
    takeFile();
    const auto fileFree = qScopeGuard([this] { releaseFile(); });
    // Waiting senders go first, in a save of their own: the list's state may take a rewrite of
    // the whole file (a changed mark, a message deleted), which they must never wait for.
    if (std::optional<ArrivalsWritten> written = writeArrivals(stored, false))
        syncArrivals(std::move(*written));
    writeSnapshot(stored);
}

void MailStore::takeFile()
{
    std::unique_lock guard(m_lock);
    m_arrivalsDone.wait(guard, [this] { return !m_fileBusy; });
    m_fileBusy = true;
}

void MailStore::releaseFile()
{
    {
        std::lock_guard guard(m_lock);
        m_fileBusy = false;
        wakeWriterLocked();
    }
    m_arrivalsDone.notify_all();
}

std::optional<MailStore::ArrivalsWritten>
MailStore::writeArrivals(QList<std::pair<QUuid, Email::BodiesInFile>> &stored, bool claimed)
{
    QList<std::pair<qint64, Email>> arrivals;
    qint64 arrivedUpTo = 0;
    std::shared_ptr<const MailFile::Stored> from;
    QList<Email> state;
    std::optional<Repair> repair;
    {
        std::lock_guard guard(m_lock);
        if (!claimed) {
            if (!m_lastState)
                return std::nullopt;
            m_arrivalSaveQueued = false;
            // A sender saving them already, or about to.
            if (m_arrivalsSaving || m_arrivals.isEmpty())
                return std::nullopt;
            m_arrivalsSaving = true;
        }
        if (m_arrivals.isEmpty()) { // their senders stopped waiting
            m_arrivalsSaving = false;
            return std::nullopt;
        }
        arrivals.swap(m_arrivals);
        arrivedUpTo = arrivals.last().first;
        from = m_stored;
        // Taken, not copied: a copy of every message for each save costs more than its write.
        // One save of arrivals runs at a time and the worker's saves wait for the file, so
        // nothing reads it meanwhile; a failed write puts it back.
        state = std::move(*m_lastState);
        repair = m_repair;
    }
    // In front of the file's own state, which only ever grows at its front this way: the file
    // takes them in place. Those a save of the list wrote already are there.
    QSet<QUuid> listed;
    listed.reserve(state.size());
    for (const Email &email : std::as_const(state))
        listed.insert(email.id);
    qsizetype prepended = 0;
    for (const auto &[arrival, email] : std::as_const(arrivals)) {
        if (!listed.contains(email.id)) {
            state.prepend(email);
            ++prepended;
            if (repair)
                repair->front.prepend(email);
        }
    }
    QList<Email> cut;
    if (state.size() > retentionCap) {
        cut = state.sliced(retentionCap);
        state.resize(retentionCap);
    }
    const qsizetype records = state.size();
    QString failure;
    UniqueFd unsynced;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (repair) {
        // A repair under way: only the messages saved since the damage are the mail file's, and
        // these go in front of them without waiting for the repair.
        if (repair->front.size() > retentionCap)
            repair->front.resize(retentionCap);
        result = writeFront(repair->front, repair->frontFile, state, failure);
    } else {
        result = writeState(state, from, stored, {}, failure, &unsynced);
    }
    {
        std::lock_guard guard(m_lock);
        m_arrivalsSaving = false;
        if (result == MailFile::WriteResult::written) {
            // Their senders hear once the disk has them, after those of earlier saves.
            m_arrivalSyncs.push_back({arrivals.first().first, arrivedUpTo, ArrivalSync::syncing});
            // Until the list hears of them, a save of its state must keep them in the file.
            for (const auto &[arrival, email] : std::as_const(arrivals))
                m_savedUnheard.append({arrival, email.id});
            // Those the list has yet to take come to it without the bodies the file now holds: a
            // busy main thread would otherwise keep every such body until it gets to them.
            if (!stored.isEmpty()) {
                QSet<QUuid> inFile;
                for (const auto &[id, place] : std::as_const(stored))
                    inFile.insert(id);
                for (auto &[arrival, email] : m_unlisted) {
                    if (!email.bodiesInFile && inFile.contains(email.id))
                        email = email.withoutBodies();
                }
            }
        } else {
            m_arrivalsFailed.emplace_back(arrivals.first().first, arrivedUpTo);
            wakeSettledLocked();
            // The file holds what it held, and so does the state taken for this save.
            state.remove(0, std::min(prepended, state.size()));
            state.append(cut);
            keepLastStateLocked(std::move(state));
        }
    }
    QSet<QUuid> ids;
    for (const auto &[arrival, email] : std::as_const(arrivals))
        ids.insert(email.id);
    if (result == MailFile::WriteResult::written) {
        if (m_reporting.written)
            m_reporting.written(records);
        return ArrivalsWritten {std::move(unsynced), arrivals.first().first, arrivedUpTo,
                                std::move(ids)};
    }
    // Their senders are told to try again: kept anyway, they would come twice.
    refuse(ids);
    saveFailed(failure);
    return std::nullopt;
}

void MailStore::syncArrivals(ArrivalsWritten written)
{
    const bool synced = !written.unsynced.isValid() || ::fdatasync(written.unsynced.get()) == 0;
    const int error = errno;
    {
        std::lock_guard guard(m_lock);
        for (ArrivalSync &sync : m_arrivalSyncs) {
            if (sync.upTo == written.upTo)
                sync.state = synced ? ArrivalSync::synced : ArrivalSync::failed;
        }
        if (!synced) {
            // The file may hold them or not: the next save writes it anew without them, and a
            // state taken before they failed drops them as it becomes the last one saved.
            m_refused.unite(written.ids);
            if (m_lastState)
                m_lastState->removeIf(
                    [&](const Email &email) { return written.ids.contains(email.id); });
        }
        // A save is on the disk for its senders once every earlier one is.
        while (!m_arrivalSyncs.empty() && m_arrivalSyncs.front().state != ArrivalSync::syncing) {
            const ArrivalSync ended = m_arrivalSyncs.front();
            m_arrivalSyncs.pop_front();
            if (ended.state == ArrivalSync::synced)
                m_arrivalsSaved = std::max(m_arrivalsSaved, ended.upTo);
            else
                m_arrivalsFailed.emplace_back(ended.first, ended.upTo);
        }
        wakeSettledLocked();
    }
    if (!synced) {
        refuse(written.ids);
        saveFailed(qt_error_string(error));
    }
}

void MailStore::writeSnapshot(QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    std::optional<QList<Email>> snapshot;
    std::shared_ptr<const MailFile::Stored> from;
    qsizetype newBodyBytes = 0;
    bool repairing = false;
    QSet<QUuid> frontHeard;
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
        if (repairing) {
            for (const Email &email : std::as_const(m_repair->front))
                frontHeard.insert(email.id);
        }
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
              failure);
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
                                            UniqueFd *unsynced)
{
    std::shared_ptr<const MailFile::Stored> written;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (from && MailFile::holds(state, *from)) {
        written = from; // saved already
    } else {
        result = MailFile::write(state, m_mailDir, m_dbPath, abandon, from.get(), &written,
                                 &failure, unsynced);
        if (result != MailFile::WriteResult::written)
            return result;
        if (std::exchange(m_saveFailing, false))
            report(u"MailStore: mail is saved to "_qs + m_dbPath + u" again"_qs);
    }
    stateWritten(std::move(state), written, stored);
    return result;
}

void MailStore::stateWritten(QList<Email> state,
                             const std::shared_ptr<const MailFile::Stored> &written,
                             QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    // What the next messages of waiting senders go in front of: this state, its large bodies
    // left in the file once it holds them, so that this copy does not keep them in memory.
    if (written) {
        for (qsizetype i = 0; i < state.size(); ++i) {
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
    keepLastStateLocked(std::move(state));
    if (written)
        m_stored = written;
}

void MailStore::keepLastStateLocked(QList<Email> state)
{
    // Refused while this state was written (a sync of earlier arrivals that failed): the file
    // may hold them, and the next save writes it anew without them.
    if (!m_refused.isEmpty())
        state.removeIf([this](const Email &email) { return m_refused.contains(email.id); });
    m_lastState = std::move(state);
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
