// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of senders who wait until they are on the disk: how they are saved in front of the
// mail file, by a sender's own thread or the worker, one save written while the one before it
// syncs, and how each sender hears its answer.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <optional>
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
    // One call lists all that came before it runs.
    if (m_unlisted.isEmpty())
        QMetaObject::invokeMethod(this, &MailStore::listArrival, Qt::QueuedConnection);
    m_unlisted.append({mine, *email});
    m_arrivals.append({mine, std::move(*email)});
    // Saved in front of the stored mail once it is listed: the load is started if it has not.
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
        if (mayWriteArrivalsLocked()) {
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

bool MailStore::mayWriteArrivalsLocked() const
{
    // Before the stored mail is listed they go into the arriving file; while what that holds
    // joins the mail file, they wait for it.
    return !m_arrivalsSaving && !m_fileBusy && !m_arrivals.isEmpty()
        && (m_lastState || !m_takingIn);
}

void MailStore::wakeWriterLocked()
{
    if (!mayWriteArrivalsLocked())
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
    QList<std::pair<qint64, Email>> unlisted;
    {
        std::lock_guard guard(m_lock);
        unlisted.swap(m_unlisted);
    }
    if (unlisted.isEmpty())
        return;
    QList<Email> emails;
    emails.reserve(unlisted.size());
    for (auto &[arrival, email] : unlisted)
        emails.append(std::move(email));
    m_listedArrivals = unlisted.last().first;
    addAll(emails);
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
    if (m_lastState || m_takingIn)
        return;
    if (m_early.isEmpty() && !m_earlyWriting) {
        m_lastState = m_emails;
        saveArrivalsLocked();
        return;
    }
    // The messages saved in the arriving file join the stored mail in the mail file first.
    m_takingIn = true;
    m_worker.start([this, known = m_emails] {
        QList<std::pair<QUuid, Email::BodiesInFile>> stored;
        takeFile();
        takeInEarly(known, stored);
        releaseFile();
        QMetaObject::invokeMethod(
            this, [this, stored = std::move(stored)] { writeFinished(stored, false); },
            Qt::QueuedConnection);
    });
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

std::optional<MailStore::ArrivalsWritten>
MailStore::writeArrivals(QList<std::pair<QUuid, Email::BodiesInFile>> &stored, bool claimed)
{
    QList<std::pair<qint64, Email>> arrivals;
    qint64 arrivedUpTo = 0;
    std::shared_ptr<const MailFile::Stored> from;
    QList<Email> state;
    std::optional<Repair> repair;
    bool early = false;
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
        // The stored mail is not listed yet: into the arriving file.
        early = !m_lastState;
        m_earlyWriting = early;
        if (!early) {
            from = m_stored;
            // Taken, not copied: a copy of every message for each save costs more than its
            // write. One save of arrivals runs at a time and the worker's saves wait for the
            // file, so nothing reads it meanwhile; a failed write puts it back.
            state = std::move(*m_lastState);
            repair = m_repair;
        }
    }
    // In front of the file's own state, which only ever grows at its front this way: the file
    // takes them in place. Those a save of the list wrote already are there.
    QSet<QUuid> listed;
    listed.reserve(state.size());
    for (const Email &email : std::as_const(state))
        listed.insert(email.id);
    // During a repair the mail file holds the front alone: a message the state lists already
    // (one that came while the stored mail was read) is on the disk only once the front has it.
    QSet<QUuid> inFront;
    if (repair) {
        for (const Email &email : std::as_const(repair->front))
            inFront.insert(email.id);
    }
    qsizetype prepended = 0;
    for (const auto &[arrival, email] : std::as_const(arrivals)) {
        if (early)
            break;
        if (!listed.contains(email.id)) {
            state.prepend(email);
            ++prepended;
        }
        if (repair && !inFront.contains(email.id))
            repair->front.prepend(email);
    }
    QList<Email> cut;
    if (state.size() > retentionCap) {
        cut = state.sliced(retentionCap);
        state.resize(retentionCap);
    }
    qsizetype records = state.size();
    QString failure;
    UniqueFd unsynced;
    MailFile::WriteResult result = MailFile::WriteResult::written;
    if (early) {
        result = writeEarly(arrivals, records, failure, unsynced);
    } else if (repair) {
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
        m_earlyWriting = false;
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
            if (!early) {
                state.remove(0, std::min(prepended, state.size()));
                state.append(cut);
                keepLastStateLocked(std::move(state));
            }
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
    std::unique_lock guard(m_lock);
    const qint64 mine = written.upTo;
    m_unsynced.push_back(std::move(written));
    // One sync at a time, for every save written before it starts: a sync also waits for the
    // disk's own cache, and syncs side by side would each wait for theirs. A save written during
    // a sync waits for it to end, and the thread of one such save syncs them all.
    const auto unsynced = [&] {
        return std::any_of(m_unsynced.cbegin(), m_unsynced.cend(),
                           [mine](const ArrivalsWritten &save) { return save.upTo == mine; });
    };
    while (m_syncing && unsynced())
        m_syncEnded.wait(guard);
    if (!unsynced())
        return;
    m_syncing = true;
    std::vector<ArrivalsWritten> saves;
    saves.swap(m_unsynced);
    guard.unlock();

    // A save in place writes the file the mail file's name stands for, and one written anew was
    // synced as it was written. One sync of a file writes what every save put in it: the newest
    // descriptor of each file is synced.
    bool synced = true;
    int error = 0;
    std::vector<quint64> syncedFiles;
    for (auto save = saves.rbegin(); synced && save != saves.rend(); ++save) {
        if (!save->unsynced.isValid())
            continue;
        const std::optional<quint64> file = MailFile::inodeOf(save->unsynced.get());
        if (file && std::ranges::find(syncedFiles, *file) != syncedFiles.cend())
            continue;
        if (::fdatasync(save->unsynced.get()) != 0) {
            synced = false;
            error = errno;
        } else if (file) {
            syncedFiles.push_back(*file);
        }
    }

    QSet<QUuid> refused;
    guard.lock();
    for (const ArrivalsWritten &save : saves) {
        for (ArrivalSync &sync : m_arrivalSyncs) {
            if (sync.upTo == save.upTo)
                sync.state = synced ? ArrivalSync::synced : ArrivalSync::failed;
        }
        if (!synced)
            refused.unite(save.ids);
    }
    if (!synced) {
        // The file may hold them or not: the next save writes it anew without them, and a state
        // taken before they failed drops them as it becomes the last one saved.
        m_refused.unite(refused);
        if (m_lastState)
            m_lastState->removeIf([&](const Email &email) { return refused.contains(email.id); });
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
    m_syncing = false;
    guard.unlock();
    m_syncEnded.notify_all();
    if (!synced) {
        refuse(refused);
        saveFailed(qt_error_string(error));
    }
}
