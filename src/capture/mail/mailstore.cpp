// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/notificationmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

MailStore::Reporting defaultReporting()
{
    return {
        [](const QString &line) { logDebug(line); },
        [](const QString &title, const QString &body) {
            NotificationManager::shared().send(title, body);
        },
        {},
    };
}

// Whether a record's bytes may hold the text, ignoring case: false only when they certainly do
// not. Printable ASCII other than what JSON escapes stands in the bytes as in the text, so such
// a text can be looked for without decoding; any other text may be there.
bool mayHold(QByteArrayView record, const QString &text)
{
    QByteArray lowered;
    lowered.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == u'"' || u == u'\\' || u == u'/')
            return true;
        lowered.append(u >= u'A' && u <= u'Z' ? char(u + 0x20) : char(u));
    }
    if (lowered.isEmpty())
        return true;
    if (record.size() < lowered.size())
        return false;
    const auto lower = [](char b) {
        return b >= 'A' && b <= 'Z' ? char(b + 0x20) : b;
    };
    // Candidates are found by the first character in either case, at the speed of memchr: a
    // search runs over every large body there is.
    const char first = lowered.front();
    const char upper = first >= 'a' && first <= 'z' ? char(first - 0x20) : first;
    const char *p = record.data();
    const char *const last = record.data() + record.size() - lowered.size();
    while (p <= last) {
        const auto *lowerAt
            = static_cast<const char *>(std::memchr(p, first, size_t(last + 1 - p)));
        const char *const bound = lowerAt ? lowerAt : last + 1;
        const auto *upperAt = upper == first
            ? nullptr
            : static_cast<const char *>(std::memchr(p, upper, size_t(bound - p)));
        const char *const at = upperAt ? upperAt : lowerAt;
        if (!at)
            return false;
        qsizetype i = 1;
        while (i < lowered.size() && lower(at[i]) == lowered.at(i))
            ++i;
        if (i == lowered.size())
            return true;
        p = at + 1;
    }
    return false;
}

} // namespace

MailStore::MailStore(ConfigStore &store, QObject *parent)
    : MailStore(store, defaultReporting(), Load::atOnce, parent)
{ }

MailStore::MailStore(ConfigStore &store, Reporting reporting, Load load, QObject *parent)
    : QObject(parent)
    , m_mailDir(store.mailDir())
    , m_dbPath(store.dbPath())
    , m_reporting(std::move(reporting))
    , m_saveTimer(this)
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(2000);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &MailStore::writeNow);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // Nothing changed while the stored mail was still being read: no
            // reason to finish reading it.
            if (m_loading && !m_saveAfterLoad)
                m_abandonLoad = true;
            flush();
            closeToSenders();
        });
    }
    if (load == Load::atOnce)
        startLoad();
}

MailStore::~MailStore()
{
    if (m_loading && !m_saveAfterLoad)
        m_abandonLoad = true;
    flush();
    closeToSenders();
}

MailStore &MailStore::shared()
{
    static MailStore instance(ConfigStore::shared(), defaultReporting(), Load::whenStarted);
    return instance;
}

void MailStore::startLoad()
{
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    if (!QFileInfo::exists(m_dbPath)) {
        m_loading = false;
        stateKnown();
        Q_EMIT loadingChanged();
        return;
    }
    m_worker.start([this, path = m_dbPath] {
        const auto abandoned = [this] {
            return m_abandonLoad.load();
        };
        MailFile::LoadResult result
            = MailFile::read(path, retentionCap, abandoned, bodiesKeptInMemory);
        {
            // Set before the list has the records that need it, and before any write.
            std::lock_guard guard(m_lock);
            m_stored = std::move(result.stored);
        }
        Loaded loaded;
        loaded.emails = std::move(result.emails);
        loaded.skipped = result.skipped;
        // Set aside here, before any save can replace the file.
        if (result.damaged && !abandoned())
            loaded.setAsideFile = keepCorruptFileAside(path);
        {
            std::lock_guard guard(m_lock);
            m_loaded = std::move(loaded);
        }
        QMetaObject::invokeMethod(this, &MailStore::finishLoad, Qt::QueuedConnection);
    });
}

void MailStore::finishLoad()
{
    std::optional<Loaded> loaded;
    {
        std::lock_guard guard(m_lock);
        loaded.swap(m_loaded);
    }
    if (!loaded || !m_loading)
        return;
    m_loading = false;
    if (m_abandonLoad) {
        // Only part of the stored mail was read: the file must never be
        // replaced by what is listed now.
        m_savesDisabled = true;
        Q_EMIT loadingChanged();
        return;
    }

    // Mail that came in meanwhile is newer than anything stored.
    if (!loaded->emails.isEmpty()) {
        m_emails.append(loaded->emails);
        if (m_emails.size() > retentionCap)
            m_emails.resize(retentionCap);
        Q_EMIT emailsChanged();
        recountUnread();
    }
    stateKnown();
    Q_EMIT loadingChanged();

    bool save = m_saveAfterLoad;
    m_saveAfterLoad = false;
    if (loaded->setAsideFile.isEmpty() && loaded->skipped == 0 && !save)
        return;
    if ((!loaded->setAsideFile.isEmpty() || loaded->skipped > 0) && m_reporting.log
        && m_reporting.notify) {
        const QString kept = QString::number(loaded->emails.size());
        if (loaded->setAsideFile.isEmpty()) {
            m_reporting.log(u"MailStore: "_qs + m_dbPath
                            + u" could not be read in full and could "
                              "not be moved aside; kept "_qs
                            + kept + u" messages"_qs);
            m_reporting.notify(u"Stored mail damaged"_qs,
                               u"Part of the stored mail could not be read. "_qs + kept
                                   + u" messages were recovered."_qs);
        } else {
            m_setAsideFile = loaded->setAsideFile;
            m_reporting.log(
                u"MailStore: "_qs + m_dbPath + u" could not be read in full ("_qs
                + QString::number(loaded->skipped)
                + (loaded->skipped == 1 ? u" unreadable record"_qs : u" unreadable records"_qs)
                + u"); moved it to "_qs + m_setAsideFile + u" and kept "_qs + kept
                + u" messages"_qs);
            m_reporting.notify(u"Stored mail damaged"_qs,
                               u"The mail file could not be read in full and was kept as "_qs
                                   + QFileInfo(m_setAsideFile).fileName() + u". "_qs + kept
                                   + u" messages were recovered."_qs);
            // The recovered mail goes into a new file of its own.
            save = save || !loaded->emails.isEmpty();
        }
    }
    if (save)
        schedulePersist();
}

void MailStore::waitForLoad()
{
    if (!m_loading)
        return;
    startLoad();
    m_worker.waitForDone();
    finishLoad();
}

void MailStore::ingest(QByteArray rawMessage, LineEnds lineEnds)
{
    {
        std::unique_lock guard(m_lock);
        m_roomForBodies.wait_for(guard, bodiesRoomWait,
                                 [this] { return m_bodiesNotOnDisk <= bodiesWaitingForDiskCap; });
    }
    // Done on the message's own bytes, which a large message would otherwise have copied.
    if (lineEnds == LineEnds::asReceived)
        Email::normalizeLineEnds(rawMessage);
    std::optional<Email> email = Email::fromLfMessage(std::move(rawMessage));
    if (!email)
        return;
    {
        std::lock_guard guard(m_lock);
        m_bodiesNotOnDisk += email->bodyBytes();
    }
    QMetaObject::invokeMethod(
        this, [this, record = std::move(*email)] { add(record); }, Qt::QueuedConnection);
}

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

std::optional<Email> MailStore::parse(QByteArrayView rawMessage)
{
    return Email::fromRawMessage(rawMessage);
}

void MailStore::add(const Email &email)
{
    m_emails.prepend(email);
    int unread = m_unreadCount + 1;
    if (m_emails.size() > retentionCap) {
        const qsizetype dropped = std::count_if(m_emails.cbegin() + retentionCap, m_emails.cend(),
                                                [](const Email &e) { return !e.isRead; });
        m_emails.resize(retentionCap);
        unread = std::max(0, unread - int(dropped));
    }
    Q_EMIT emailsChanged();
    setUnreadCount(unread);
    schedulePersist();
    m_unsavedBodyBytes += email.bodyBytes();
    saveAtOnceIfMuchWaits();
    Q_EMIT newEmailReceived();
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

void MailStore::markRead(const QUuid &id)
{
    const auto it = std::find_if(m_emails.begin(), m_emails.end(),
                                 [&](const Email &e) { return e.id == id; });
    if (it == m_emails.end() || it->isRead)
        return;
    it->isRead = true;
    Q_EMIT emailsChanged();
    setUnreadCount(std::max(0, m_unreadCount - 1));
    schedulePersist();
}

void MailStore::markAllRead()
{
    bool changed = false;
    for (Email &email : m_emails) {
        if (!email.isRead) {
            email.isRead = true;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT emailsChanged();
    setUnreadCount(0);
    schedulePersist();
}

void MailStore::remove(const QSet<QUuid> &ids)
{
    const qsizetype removed = m_emails.removeIf([&](const Email &e) { return ids.contains(e.id); });
    if (removed > 0)
        Q_EMIT emailsChanged();
    recountUnread();
    schedulePersist();
}

void MailStore::enforceRetention()
{
    if (m_emails.size() <= retentionCap)
        return;
    const qsizetype dropped = std::count_if(m_emails.cbegin() + retentionCap, m_emails.cend(),
                                            [](const Email &e) { return !e.isRead; });
    m_emails.resize(retentionCap);
    Q_EMIT emailsChanged();
    setUnreadCount(std::max(0, m_unreadCount - int(dropped)));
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

MailStore::Bodies MailStore::bodies() const
{
    Bodies bodies;
    std::lock_guard guard(m_lock);
    bodies.m_file = m_stored;
    return bodies;
}

std::optional<Email> MailStore::Bodies::complete(const Email &listed) const
{
    if (!listed.bodiesInFile)
        return listed;
    if (!m_file)
        return std::nullopt;
    std::optional<Email> whole = m_file->record(listed.id);
    if (whole)
        whole->isRead = listed.isRead;
    return whole;
}

bool MailStore::Bodies::contain(const Email &listed, const QString &text,
                                QByteArray &buffer) const
{
    std::optional<MailRecordJson::Bodies> bodies;
    if (!listed.bodiesInFile) {
        bodies = MailRecordJson::Bodies {listed.body.toString(),
                                         listed.htmlBody ? std::optional(listed.htmlBody->toString())
                                                         : std::nullopt};
    } else {
        const MailFile::RecordPlace *place = m_file ? m_file->place(listed.id) : nullptr;
        if (!place)
            return false;
        if (!m_file->read(*place, buffer) || !mayHold(buffer, text))
            return false;
        bodies = MailRecordJson::decodeBodies(buffer);
    }
    return bodies
        && (bodies->body.contains(text, Qt::CaseInsensitive)
            || (bodies->htmlBody && bodies->htmlBody->contains(text, Qt::CaseInsensitive)));
}

bool MailStore::writeToDisk(const QList<Email> &emails, const QString &folder, const QString &file)
{
    return MailFile::write(emails, folder, file) == MailFile::WriteResult::written;
}

void MailStore::recountUnread()
{
    setUnreadCount(int(std::count_if(m_emails.cbegin(), m_emails.cend(),
                                     [](const Email &e) { return !e.isRead; })));
}

void MailStore::setUnreadCount(int count)
{
    if (count == m_unreadCount)
        return;
    m_unreadCount = count;
    Q_EMIT unreadCountChanged();
}
