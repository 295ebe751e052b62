// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of senders who wait until they are on the disk (group commit): a thread of the
// store's own saves every message waiting in front of the mail file at once, and another syncs
// the save and answers its senders while the next save is written, the messages that come
// meanwhile gathering for the one after it; and how a sender that waits on its own thread hears
// its answer.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

std::optional<bool> MailStore::submit(QByteArray rawMessage, const QStringList &envelopeRecipients,
                                      LineEnds lineEnds, Answer answered, Email::Copied copied)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closedToSenders)
            return false;
    }
    if (lineEnds == LineEnds::asReceived) {
        Email::normalizeLineEnds(rawMessage);
        copied.jsonEscapes = -1; // counted before the CRs went
    }
    MailRecordJson::BodyLengths lengths;
    std::optional<Email> email = Email::fromLfMessage(std::move(rawMessage), copied, &lengths.body);
    if (!email)
        return true;
    email->addressToEnvelope(envelopeRecipients);
    // Encoded here, on the sender's thread, the record costs the committer, whose saves every
    // sender waits for, only its copy into the file; a large one, only its encoding, its
    // bodies measured here (a second copy of them would stay in memory until the save), unless
    // the sender's count of the message gave its body's length already.
    MailFile::Encoded encoded;
    const bool measured = lengths.body >= 0 && !email->htmlBody;
    if (email->bodyBytes() <= bodiesKeptInMemory)
        MailRecordJson::append(encoded.record, *email, measured ? &lengths : nullptr);
    else
        encoded.lengths = measured ? lengths : MailRecordJson::measureBodies(*email);
    // Every sender takes the lock for a moment, the committer and the list for theirs: what can
    // be done before it is.
    Email listed = *email;
    Arrival arrival {0, std::move(*email), {}, std::move(answered), std::move(encoded)};
    std::unique_lock guard(m_lock);
    if (m_closedToSenders)
        return false;
    // Listed as any message is, in the order the saves put them in the file. One call lists all
    // that came before it runs; asked for once the lock is let go, it may come after the list
    // hears of the save that holds the message, which then leaves its bodies in the file.
    const qint64 mine = ++m_arrived;
    const bool listNow = m_unlisted.isEmpty();
    m_unlisted.append({mine, std::move(listed)});
    arrival.number = mine;
    arrival.deadline = std::chrono::steady_clock::now() + m_keptWait;
    m_arrivals.append(std::move(arrival));
    // Saved in front of the stored mail once it is listed: the load is started if it has not.
    if (!m_loadAsked && !m_lastState) {
        m_loadAsked = true;
        QMetaObject::invokeMethod(this, &MailStore::startLoad, Qt::QueuedConnection);
    }
    Savers ended = startSaversLocked();
    guard.unlock();
    // A committer busy writing or syncing finds it when it is done, with all that came
    // meanwhile. Woken with the lock held, a waiting one would only wait for the lock.
    m_commitWake.notify_one();
    if (listNow)
        QMetaObject::invokeMethod(this, &MailStore::listArrival, Qt::QueuedConnection);
    ended.join();
    return std::nullopt;
}

MailStore::Savers MailStore::startSaversLocked()
{
    Savers ended;
    if (!m_committing) {
        m_committing = true;
        const quint64 savers = ++m_savers;
        ended.committer = std::exchange(m_committer,
                                        std::thread([this, savers] { commitArrivals(savers); }));
        ended.expiry
            = std::exchange(m_expiry, std::thread([this, savers] { expireArrivals(savers); }));
    }
    return ended;
}

void MailStore::Savers::join()
{
    for (std::thread *thread : {&committer, &expiry}) {
        if (thread->joinable())
            thread->join();
    }
}

bool MailStore::receive(QByteArray rawMessage, const QStringList &envelopeRecipients,
                        LineEnds lineEnds)
{
    struct Wait
    {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<bool> kept;
    };
    const auto wait = std::make_shared<Wait>();
    const std::optional<bool> now
        = submit(std::move(rawMessage), envelopeRecipients, lineEnds, [wait](bool kept) {
              std::lock_guard guard(wait->lock);
              wait->kept = kept;
              wait->answered.notify_all();
          });
    if (now)
        return *now;
    std::unique_lock guard(wait->lock);
    wait->answered.wait(guard, [&] { return wait->kept.has_value(); });
    return *wait->kept;
}

bool MailStore::mayWriteArrivalsLocked() const
{
    // Before the stored mail is listed they go into the arriving file; while what that holds
    // joins the mail file, they wait for it.
    return !m_fileBusy && !m_arrivals.isEmpty() && (m_lastState || !m_takingIn);
}

void MailStore::commitArrivals(quint64 savers)
{
    ::pthread_setname_np(::pthread_self(), "mail-commit");
    // A large save, once written, is synced and its senders answered on a thread of their own,
    // while the next save is written: a sender waits for one save's writing and syncing, not for
    // the end of the one under way before it too. One save is written ahead of the sync, no
    // more: the next waits for that sync, and takes all that came meanwhile, so that the disk
    // syncs no more often than before. Each answer wakes its client, which costs about as much
    // as the write. A small save is synced and answered here (syncedAsideFrom), once the other
    // thread has answered the saves before it: senders hear in the order the saves were written.
    struct Answered
    {
        ArrivalsWritten written;
        // Bodies the file now holds, once it has them on the disk.
        QList<std::pair<QUuid, Email::BodiesInFile>> stored;
    };
    struct Answering
    {
        std::mutex lock;
        std::condition_variable wake; // the answerer: a save is written, or the committer ends
        std::condition_variable taken; // the committer: the save written is being synced
        std::optional<Answered> written;
        // The answerer holds a save whose senders have not all heard yet.
        bool inHand = false;
        bool done = false;
    } answering;
    // A synced save's senders hear whether it was kept, and its bodies the list has yet to take
    // are left in the file.
    const auto answer = [this](ArrivalsWritten &written, bool kept,
                               QList<std::pair<QUuid, Email::BodiesInFile>> stored) {
        for (Answer &answered : written.answers)
            answered(kept);
        letStoredBodiesGo(std::move(stored));
    };
    std::thread answerer([this, &answering, &answer] {
        ::pthread_setname_np(::pthread_self(), "mail-answer");
        const auto take = [&answering](std::unique_lock<std::mutex> &guard) {
            std::optional<Answered> save = std::exchange(answering.written, std::nullopt);
            if (save)
                answering.inHand = true;
            guard.unlock();
            if (save)
                answering.taken.notify_one();
            return save;
        };
        std::optional<Answered> save;
        for (;;) {
            if (!save) {
                std::unique_lock guard(answering.lock);
                answering.wake.wait(guard, [&] { return answering.done || answering.written; });
                save = take(guard);
                if (!save)
                    return;
            }
            const bool kept = syncArrivals(save->written);
            // The next save is taken as soon as this one is on the disk: the committer writes
            // the one after it while these senders hear of theirs.
            std::unique_lock guard(answering.lock);
            std::optional<Answered> next = take(guard);
            answer(save->written, kept, std::move(save->stored));
            save = std::move(next);
            if (!save) {
                std::lock_guard idle(answering.lock);
                answering.inHand = false;
            }
        }
    });
    std::unique_lock guard(m_lock);
    std::optional<std::shared_ptr<const MailFile::Stored>> triedToTidy;
    while (!m_closedToSenders) {
        if (!mayWriteArrivalsLocked()) {
            if (tidyFileLocked(guard, triedToTidy))
                continue;
            // Without mail for a while the thread ends, and the next message starts another.
            if (m_commitWake.wait_for(guard, idleCommitter) == std::cv_status::timeout
                && m_arrivals.isEmpty())
                break;
            continue;
        }
        m_fileBusy = true;
        guard.unlock();
        {
            std::unique_lock waiting(answering.lock);
            answering.taken.wait(waiting, [&] { return !answering.written; });
        }
        QList<std::pair<QUuid, Email::BodiesInFile>> stored;
        std::optional<ArrivalsWritten> written = writeArrivals(stored);
        // The next save, or the worker's, may write while these reach the disk; the messages
        // that come meanwhile go into the next save, all at once.
        releaseFile();
        bool answerHere = false;
        if (written && written->bytes < syncedAsideFrom) {
            std::lock_guard waiting(answering.lock);
            answerHere = !answering.inHand;
        }
        if (answerHere) {
            const bool kept = syncArrivals(*written);
            answer(*written, kept, std::move(stored));
            // Not with the lock held: what the save dropped is slow to free.
            written.reset();
        } else if (written) {
            {
                std::lock_guard waiting(answering.lock);
                answering.written.emplace(Answered {std::move(*written), std::move(stored)});
            }
            answering.wake.notify_one();
        } else {
            letStoredBodiesGo(std::move(stored));
        }
        guard.lock();
    }
    const bool last = m_savers == savers;
    if (last)
        m_committing = false;
    m_expiryWake.notify_all();
    guard.unlock();
    // The stream is over: the room kept for it goes. One started since keeps what it kept.
    if (last)
        letSpareRoomGo();
    // Every sender of a save has heard once the committer has ended.
    {
        std::lock_guard waiting(answering.lock);
        answering.done = true;
    }
    answering.wake.notify_one();
    answerer.join();
}

bool MailStore::tidyFileLocked(std::unique_lock<std::mutex> &guard,
                               std::optional<std::shared_ptr<const MailFile::Stored>> &tried)
{
    const auto roomWanted = [&] {
        const qint64 front = m_stored ? m_stored->roomInFront() : 0;
        if (m_roomAhead > front)
            return m_roomAhead;
        // As much as the last stream of small messages took, which large ones that came since
        // may have taken instead. Made once less than three quarters of it is left: not for each
        // message that comes now and then, which the room its own save makes serves.
        qint64 stream = m_smallBytesSaved > 0 ? std::min(roomAheadMost, m_smallBytesSaved)
                                              : m_lastSmallStream;
        // Without mail and a stream before, as much as any stream is given: the first would
        // otherwise make its room as it comes, every sender waiting each time for it to reach
        // the disk.
        if (stream == 0 && m_lastState->isEmpty())
            stream = roomAheadMost;
        return front < stream - stream / 4 ? stream : 0;
    };
    const auto mayTidy = [&] {
        return !m_closedToSenders && m_arrivals.isEmpty() && !m_fileBusy && m_lastState
            && !m_repair && (m_stored || m_lastState->isEmpty()) && tried != m_stored
            && (roomWanted() > 0 || (m_stored && m_stored->holdsCutRecords()));
    };
    if (!mayTidy())
        return false;
    // Only after a quiet moment: a stream of mail is not held up by it.
    if (m_commitWake.wait_for(guard, quietBeforeCut, [&] { return !mayTidy(); }))
        return true;
    tried = m_stored;
    m_roomAhead = roomWanted();
    if (m_smallBytesSaved > 0)
        m_lastSmallStream = std::min(roomAheadMost, std::exchange(m_smallBytesSaved, 0));
    const qint64 room = m_roomAhead;
    m_fileBusy = true;
    guard.unlock();
    // Each stops for a sender, which waits for a stretch at most; the rest is done at the next
    // quiet moment. The room first: it serves the next messages, and a cut only frees blocks.
    const auto stop = [this] {
        std::lock_guard waiting(m_lock);
        return !m_arrivals.isEmpty() || m_closedToSenders;
    };
    std::shared_ptr<const MailFile::Stored> tidied = *tried;
    // No file yet: one of no record to make the room in. Only where nothing is: a file the load
    // could not read stays for the next save, as it would have.
    struct stat status {};
    if (!tidied && ::lstat(QFile::encodeName(m_dbPath).constData(), &status) != 0
        && errno == ENOENT) {
        MailFile::write({}, m_mailDir, m_dbPath, {}, nullptr, &tidied);
    }
    if (room > 0 && tidied) {
        if (std::shared_ptr<const MailFile::Stored> made
            = MailFile::Stored::makeRoom(*tidied, m_dbPath, room, stop))
            tidied = std::move(made);
    }
    if (tidied && tidied->holdsCutRecords() && !stop()) {
        if (std::shared_ptr<const MailFile::Stored> cut
            = MailFile::Stored::cutEnd(*tidied, m_dbPath, stop))
            tidied = std::move(cut);
    }
    guard.lock();
    // A failure is left to the next save of the list, which writes the file anew if it must.
    if (m_stored == *tried)
        m_stored = tidied;
    if (tidied == *tried || (m_stored && m_stored->roomInFront() >= m_roomAhead))
        m_roomAhead = 0;
    guard.unlock();
    releaseFile();
    guard.lock();
    return true;
}

void MailStore::expireArrivals(quint64 savers)
{
    ::pthread_setname_np(::pthread_self(), "mail-expiry");
    // A look now and then: deadlines are long, and an exact wake for each message would cost
    // the committer a notification for every one.
    const auto interval = std::clamp<std::chrono::milliseconds>(m_keptWait / 4, 10ms, 1s);
    std::unique_lock guard(m_lock);
    // It ends with the committer, whose saves it watches.
    while (!m_closedToSenders && m_committing && m_savers == savers) {
        m_expiryWake.wait_for(guard, interval);
        // A message no save took in time (the file held by a write that does not end) is
        // refused: told to try again, its sender will. The oldest wait longest.
        const auto now = std::chrono::steady_clock::now();
        const auto due = std::find_if(m_arrivals.cbegin(), m_arrivals.cend(),
                                      [now](const Arrival &a) { return a.deadline > now; });
        if (due == m_arrivals.cbegin())
            continue;
        QList<Arrival> expired;
        for (auto it = m_arrivals.begin(); it != m_arrivals.begin() + (due - m_arrivals.cbegin());
             ++it)
            expired.append(std::move(*it));
        m_arrivals.remove(0, expired.size());
        guard.unlock();
        refuseArrivals(std::move(expired));
        guard.lock();
    }
}

void MailStore::refuseArrivals(QList<Arrival> arrivals)
{
    if (arrivals.isEmpty())
        return;
    QSet<QUuid> ids;
    for (const Arrival &arrival : std::as_const(arrivals))
        ids.insert(arrival.email.id);
    refuse(ids);
    for (Arrival &arrival : arrivals)
        arrival.answered(false);
}

void MailStore::listArrival()
{
    // Soon after the last listing, the messages wait for the next: meanwhile more come, and the
    // senders do not wake this thread again while some wait.
    if (m_lastListing.isValid() && m_lastListing.elapsed() < listingInterval.count()) {
        if (!m_listLater.isActive())
            m_listLater.start(int(listingInterval.count() - m_lastListing.elapsed()));
        return;
    }
    m_listLater.stop();
    m_lastListing.start();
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
    addAll(std::move(emails));
}

void MailStore::closeToSenders()
{
    QList<Arrival> refused;
    {
        std::lock_guard guard(m_lock);
        m_closedToSenders = true;
        // Their senders hear they were not kept, and will send them again.
        refused.swap(m_arrivals);
    }
    m_commitWake.notify_all();
    m_expiryWake.notify_all();
    m_fileFree.notify_all();
    refuseArrivals(std::move(refused));
}

void MailStore::joinCommitter()
{
    {
        std::lock_guard guard(m_lock);
        m_closedToSenders = true;
    }
    m_commitWake.notify_all();
    m_expiryWake.notify_all();
    // A save under way ends, and its senders hear of it.
    Savers {std::move(m_committer), std::move(m_expiry)}.join();
}

void MailStore::stateKnown()
{
    std::unique_lock guard(m_lock);
    if (m_lastState || m_takingIn)
        return;
    if (m_early.isEmpty() && !m_earlyWriting) {
        setLastStateLocked(m_emails, false);
        m_commitWake.notify_one();
        // Without mail, room for the first stream is made before it comes (tidyFileLocked).
        if (m_emails.isEmpty() && !m_closedToSenders) {
            Savers ended = startSaversLocked();
            guard.unlock();
            ended.join();
        }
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

std::optional<MailStore::ArrivalsWritten>
MailStore::writeArrivals(QList<std::pair<QUuid, Email::BodiesInFile>> &stored)
{
    QList<Arrival> arrivals;
    std::shared_ptr<const MailFile::Stored> from;
    QList<Email> state;
    std::optional<Repair> repair;
    bool early = false;
    qint64 stateArrivals = 0;
    bool lean = false;
    {
        std::lock_guard guard(m_lock);
        if (m_arrivals.isEmpty()) // refused meanwhile
            return std::nullopt;
        arrivals.swap(m_arrivals);
        // The stored mail is not listed yet: into the arriving file.
        early = !m_lastState;
        m_earlyWriting = early;
        if (!early) {
            from = m_stored;
            // Taken, not copied: a copy of every message for each save costs more than its
            // write. The committer alone saves arrivals and the worker's saves wait for the
            // file, so nothing reads it meanwhile; a failed write puts it back.
            state = std::move(*m_lastState);
            repair = m_repair;
            stateArrivals = m_lastStateArrivals;
            lean = m_lastStateLean;
        }
    }
    // In front of the file's own state, which only ever grows at its front this way: the file
    // takes them in place. Those a save of the list wrote already are there, and only messages
    // that came before that state was taken may be.
    QSet<QUuid> arriving;
    for (const Arrival &arrival : std::as_const(arrivals)) {
        if (arrival.number <= stateArrivals)
            arriving.insert(arrival.email.id);
    }
    QSet<QUuid> listed;
    if (!arriving.isEmpty()) {
        for (const Email &email : std::as_const(state)) {
            if (arriving.contains(email.id))
                listed.insert(email.id);
        }
    }
    qsizetype prepended = 0;
    for (const Arrival &arrival : std::as_const(arrivals)) {
        if (early)
            break;
        const Email &email = arrival.email;
        if (!listed.contains(email.id)) {
            state.prepend(email);
            ++prepended;
        }
        // During a repair the mail file holds the front alone: a message is on the disk only
        // once the front has it. None of these is there yet: the front holds messages saved
        // before (by this run or the one the damaged file was left by), and each sender's
        // message goes to one save alone.
        if (repair)
            repair->front.prepend(email);
    }
    QList<Email> cut;
    if (state.size() > retentionCap) {
        cut = state.sliced(retentionCap);
        state.resize(retentionCap);
    }
    qsizetype records = state.size();
    // Bodies of messages the list has yet to take, which the file now holds.
    std::vector<MailText> letGo;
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
        MailFile::EncodedRecords encoded;
        for (const Arrival &arrival : std::as_const(arrivals))
            encoded.insert(arrival.email.id, arrival.encoded);
        // A list as long as a load reads may leave the records it drops after the file's end
        // until no sender waits.
        result = writeState(state, from, stored, {}, failure, &unsynced,
                            state.size() == retentionCap, &encoded,
                            lean ? std::optional<qsizetype>(prepended) : std::nullopt);
    }
    {
        std::lock_guard guard(m_lock);
        m_earlyWriting = false;
        // The state now saved holds no message of a sender still waiting that the one it grew
        // from did not.
        if (!early)
            m_lastStateArrivals = stateArrivals;
        if (result == MailFile::WriteResult::written) {
            // Until the list hears of them, a save of its state must keep them in the file.
            for (const Arrival &arrival : std::as_const(arrivals)) {
                m_savedUnheard.append({arrival.number, arrival.email.id});
                // Encoded by its sender: small enough to want room ahead (see tidyFileLocked).
                if (!early && !repair && !arrival.encoded.record.isEmpty())
                    m_smallBytesSaved += arrival.encoded.record.size() + 1;
            }
            // Those the list has yet to take come to it without the bodies the file now holds: a
            // busy main thread would otherwise keep every such body until it gets to them.
            if (!stored.isEmpty()) {
                QSet<QUuid> inFile;
                for (const auto &[id, place] : std::as_const(stored))
                    inFile.insert(id);
                for (auto &[arrival, email] : m_unlisted) {
                    if (!email.bodiesInFile && inFile.contains(email.id)) {
                        Email without = email.withoutBodies();
                        letGo.push_back(std::move(email.body));
                        email = std::move(without);
                    }
                }
            }
        } else {
            // The file holds what it held, and so does the state taken for this save.
            if (!early) {
                state.remove(0, std::min(prepended, state.size()));
                state.append(cut);
                keepLastStateLocked(std::move(state), lean);
            }
        }
    }
    if (result != MailFile::WriteResult::written) {
        // Their senders are told to try again: kept anyway, they would come twice.
        saveFailed(failure);
        refuseArrivals(std::move(arrivals));
        return std::nullopt;
    }
    if (m_reporting.written)
        m_reporting.written(records);
    ArrivalsWritten written {std::move(unsynced), {}, {}, std::move(cut)};
    written.answers.reserve(size_t(arrivals.size()));
    for (Arrival &arrival : arrivals) {
        written.ids.insert(arrival.email.id);
        written.answers.push_back(std::move(arrival.answered));
        written.bytes += arrival.encoded.record.isEmpty() ? arrival.email.bodyBytes()
                                                          : arrival.encoded.record.size();
    }
    // Their room serves the next messages, as that of bodies the list lets go does, once no
    // copy here holds them.
    arrivals.clear();
    for (MailText &body : letGo)
        keepRoom(body);
    return written;
}

void MailStore::letStoredBodiesGo(QList<std::pair<QUuid, Email::BodiesInFile>> stored)
{
    // Small ones stay in the list, which need not hear of the save.
    if (!stored.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, stored = std::move(stored)] { writeFinished(stored, false); },
            Qt::QueuedConnection);
    }
}

bool MailStore::syncArrivals(ArrivalsWritten &written)
{
    if (m_reporting.syncing)
        m_reporting.syncing();
    // A save in place writes the file the mail file's name stands for, and one written anew was
    // synced as it was written.
    int error = 0;
    while (written.unsynced.isValid() && ::fdatasync(written.unsynced.get()) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    const bool synced = error == 0;
    if (!synced) {
        // The file may hold them or not: the next save writes it anew without them, and a state
        // taken before they failed drops them as it becomes the last one saved.
        {
            std::lock_guard guard(m_lock);
            m_refused.unite(written.ids);
            if (m_lastState)
                m_lastState->removeIf(
                    [&](const Email &email) { return written.ids.contains(email.id); });
        }
        refuse(written.ids);
        saveFailed(qt_error_string(error));
    }
    return synced;
}
