// SPDX-License-Identifier: GPL-3.0-or-later
// The mail list: its loading, its changes, and the bodies read back from the file. How it is
// saved is in mailstoresaving.cpp.
#include "capture/mail/mailstore.h"

#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailrepair.h"
#include "capture/mail/mimetext.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/notificationmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

// The text lowered, when it is ASCII: such a text stands in UTF-8 as it does in the text, and in
// a record's bytes too when it holds nothing JSON escapes (`inJson`). Nothing otherwise.
std::optional<QByteArray> asciiLowered(const QString &text, bool inJson)
{
    QByteArray lowered;
    lowered.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80
            || (inJson && (u < 0x20 || u == 0x7f || u == u'"' || u == u'\\' || u == u'/')))
            return std::nullopt;
        lowered.append(char(MimeText::lowerAscii(u)));
    }
    return lowered;
}

// Whether `at` lies inside an escape of a JSON string (the letter after its backslash, or a digit
// of a \uXXXX), where no text without a backslash of its own can start: the 'n' of an escaped
// line end is no 'n' of the body.
bool insideEscape(QByteArrayView string, qsizetype at)
{
    for (qsizetype back = 1; back <= 5 && back <= at; ++back) {
        if (string.at(at - back) != '\\')
            continue;
        // The nearest backslash: an even run of them is escaped backslashes, which end there.
        qsizetype run = 1;
        while (run < at - back + 1 && string.at(at - back - run) == '\\')
            ++run;
        return run % 2 == 1 && (back == 1 || string.at(at - back + 1) == 'u');
    }
    return false;
}

// Whether the bytes hold the lowered ASCII text, ignoring the case of ASCII letters; in a JSON
// string's bytes (`inJson`), not where an escape stands.
bool holdsAscii(QByteArrayView bytes, QByteArrayView lowered, bool inJson = false)
{
    if (lowered.isEmpty())
        return true;
    if (bytes.size() < lowered.size())
        return false;
    const auto lower = [](char b) {
        return b >= 'A' && b <= 'Z' ? char(b + 0x20) : b;
    };
    // Candidates are found by the first character in either case, at the speed of memchr: a
    // search runs over every large body there is.
    const char first = lowered.front();
    const char upper = first >= 'a' && first <= 'z' ? char(first - 0x20) : first;
    const char *p = bytes.data();
    const char *const last = bytes.data() + bytes.size() - lowered.size();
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
        if (i == lowered.size() && !(inJson && insideEscape(bytes, at - bytes.data())))
            return true;
        p = at + 1;
    }
    return false;
}

// The bytes of a record's bodies, as they stand in it: a record opens with its plain body, and
// its HTML body, when it has one, follows its sender; a quote inside a string is always escaped,
// so the keys after each string end it. Nothing for a record written another way.
std::optional<std::pair<QByteArrayView, QByteArrayView>> bodiesIn(QByteArrayView record)
{
    static constexpr QByteArrayView bodyStart {"{\"body\":\""};
    static constexpr QByteArrayView bodyEnd {"\",\"from\":\""};
    static constexpr QByteArrayView htmlStart {"\",\"htmlBody\":\""};
    static constexpr QByteArrayView htmlEnd {"\",\"id\":\""};
    if (!record.startsWith(bodyStart))
        return std::nullopt;
    const qsizetype end = record.indexOf(bodyEnd, bodyStart.size());
    if (end < 0)
        return std::nullopt;
    const QByteArrayView body = record.sliced(bodyStart.size(), end - bodyStart.size());
    // The sender's string ends where the next key starts.
    const qsizetype html = record.indexOf(htmlStart, end + bodyEnd.size());
    const qsizetype id = record.indexOf(htmlEnd, end + bodyEnd.size());
    if (id < 0)
        return std::nullopt;
    if (html < 0 || html > id)
        return std::pair {body, QByteArrayView()};
    const qsizetype htmlEndAt = record.indexOf(htmlEnd, html + htmlStart.size());
    if (htmlEndAt < 0)
        return std::nullopt;
    return std::pair {body,
                      record.sliced(html + htmlStart.size(), htmlEndAt - html - htmlStart.size())};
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
    , m_listLater(this)
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(2000);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &MailStore::writeNow);
    m_listLater.setSingleShot(true);
    connect(&m_listLater, &QTimer::timeout, this, &MailStore::listArrival);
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
    joinCommitter();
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
    if (!MailRepair::anythingToLoad(m_dbPath) && !QFileInfo::exists(arrivingFile())) {
        m_loading = false;
        stateKnown();
        Q_EMIT loadingChanged();
        return;
    }
    m_worker.start([this, path = m_dbPath] {
        const auto abandoned = [this] {
            return m_abandonLoad.load();
        };
        Loaded loaded;
        readArrivingFileOnce();
        const QString repairing = MailRepair::underWay(path);
        if (!repairing.isEmpty()) {
            // Cut short: the mail file holds the messages saved since the damage, all of them
            // newer, and few; the damaged file still gives the rest.
            MailFile::LoadResult front;
            if (QFile file(path); file.open(QIODevice::ReadOnly))
                front = MailFile::read(file, retentionCap, abandoned);
            MailFile::LoadResult recovered
                = MailFile::read(repairing, retentionCap, abandoned, bodiesKeptInMemory);
            {
                std::lock_guard guard(m_lock);
                m_stored = std::move(recovered.stored);
            }
            QSet<QUuid> inFront;
            for (const Email &email : std::as_const(front.emails))
                inFront.insert(email.id);
            loaded.emails = front.emails;
            // A crash after the clean file took the mail file's place left all of them there.
            for (Email &email : recovered.emails) {
                if (loaded.emails.size() < retentionCap && !inFront.contains(email.id))
                    loaded.emails.append(std::move(email));
            }
            loaded.setAsideFile = repairing;
            loaded.skipped = recovered.skipped;
            loaded.repair = Repair {std::move(front.emails), nullptr};
            loaded.repairTakenUp = true;
        } else {
            MailFile::LoadResult result
                = MailFile::read(path, retentionCap, abandoned, bodiesKeptInMemory);
            {
                // Set before the list has the records that need it, and before any write.
                std::lock_guard guard(m_lock);
                m_stored = std::move(result.stored);
            }
            loaded.emails = std::move(result.emails);
            loaded.skipped = result.skipped;
            loaded.dropped = result.dropped;
            // Set aside here, before any save can replace the file.
            if (result.damaged && !abandoned()) {
                loaded.setAsideFile = MailRepair::begin(path);
                if (!loaded.setAsideFile.isEmpty())
                    loaded.repair = Repair {};
            }
        }
        if (m_reporting.loadRead)
            m_reporting.loadRead();
        {
            std::lock_guard guard(m_lock);
            // Messages an earlier run saved before its stored mail was listed are newer than all
            // of it; they join the mail file with this run's (stateKnown()).
            // Taken: the list let go of their large bodies once saved, and so does this.
            if (const QList<Email> arrivedBefore = std::exchange(m_arrivedBefore, {});
                !arrivedBefore.isEmpty()) {
                QSet<QUuid> before;
                for (const Email &email : arrivedBefore)
                    before.insert(email.id);
                loaded.emails.removeIf(
                    [&](const Email &email) { return before.contains(email.id); });
                loaded.emails = arrivedBefore + loaded.emails;
                if (loaded.emails.size() > retentionCap)
                    loaded.emails.resize(retentionCap);
            }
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

    const bool repairing = loaded->repair.has_value();
    if (repairing) {
        // Before any save: senders' messages go in front of the mail file from now on.
        std::lock_guard guard(m_lock);
        m_repair = std::move(loaded->repair);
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
    if (loaded->repairTakenUp) {
        // The user heard of the damage when the repair began.
        m_setAsideFile = loaded->setAsideFile;
        if (m_reporting.log)
            m_reporting.log(u"MailStore: the repair of "_qs + m_dbPath + u" from "_qs
                            + m_setAsideFile + u" was cut short; it starts again"_qs);
        schedulePersist();
        return;
    }
    // Each record lost to the damage, once, by where it lay in the damaged file: what it held may
    // be anyone's mail and stays out of the log.
    if (m_reporting.log) {
        const QString damaged = loaded->setAsideFile.isEmpty() ? m_dbPath : loaded->setAsideFile;
        for (const MailFile::LoadResult::Dropped &lost : std::as_const(loaded->dropped)) {
            m_reporting.log(u"MailStore: "_qs
                            + (lost.records == 1
                                   ? u"an unreadable record"_qs
                                   : QString::number(lost.records) + u" unreadable records"_qs)
                            + u" of "_qs + damaged + u" dropped: "_qs + QString::number(lost.length)
                            + u" bytes at byte "_qs + QString::number(lost.offset));
        }
    }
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
            // The recovered mail goes into a new file of its own: the save that writes it ends
            // the repair.
            save = true;
        }
    }
    if (save || repairing)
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

std::optional<Email> MailStore::parse(QByteArrayView rawMessage)
{
    return Email::fromRawMessage(rawMessage);
}

void MailStore::add(const Email &email)
{
    addAll({email});
}

void MailStore::addAll(QList<Email> emails)
{
    if (emails.isEmpty())
        return;
    qsizetype bodyBytes = 0;
    for (const Email &email : std::as_const(emails))
        bodyBytes += email.bodyBytes();
    // One list made anew, the newest first: a view's copy shares the old one, which messages
    // put in front of it one at a time would copy whole first, and then grow again.
    int unread = m_unreadCount + int(emails.size());
    QList<Email> listed;
    listed.reserve(std::min(retentionCap, emails.size() + m_emails.size()));
    const auto keep = [&](auto &&email) {
        if (listed.size() < retentionCap)
            listed.append(std::forward<decltype(email)>(email));
        else if (!email.isRead)
            --unread;
    };
    for (auto it = emails.rbegin(); it != emails.rend(); ++it)
        keep(std::move(*it));
    QList<Email> before = std::exchange(m_emails, {});
    if (before.isDetached()) {
        for (Email &email : before)
            keep(std::move(email));
    } else {
        for (const Email &email : std::as_const(before))
            keep(email);
    }
    m_emails = std::move(listed);
    unread = std::max(0, unread);
    Q_EMIT emailsChanged();
    setUnreadCount(unread);
    schedulePersist();
    m_unsavedBodyBytes += bodyBytes;
    saveAtOnceIfMuchWaits();
    for (qsizetype i = 0; i < emails.size(); ++i)
        Q_EMIT newEmailReceived();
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
        // Bodies still held in UTF-8 are searched as they are for an ASCII text, without a
        // decoded copy of each: mail arriving while a search is shown is searched as it comes.
        const std::optional<QByteArray> lowered = asciiLowered(text, false);
        if (lowered && listed.body.isUtf8() && (!listed.htmlBody || listed.htmlBody->isUtf8())) {
            return holdsAscii(listed.body.utf8(), *lowered)
                || (listed.htmlBody && holdsAscii(listed.htmlBody->utf8(), *lowered));
        }
        bodies = MailRecordJson::Bodies {listed.body.toString(),
                                         listed.htmlBody ? std::optional(listed.htmlBody->toString())
                                                         : std::nullopt};
    } else {
        const MailFile::RecordPlace *place = m_file ? m_file->place(listed.id) : nullptr;
        if (!place || !m_file->read(*place, buffer))
            return false;
        // Printable ASCII other than what JSON escapes stands in a record's strings as in the
        // text: such a text is looked for in the bodies' bytes, without decoding them, which a
        // search of hundreds of large bodies would otherwise do for each one that holds it.
        const std::optional<QByteArray> lowered = asciiLowered(text, true);
        if (const auto inRecord = lowered ? bodiesIn(buffer) : std::nullopt)
            return holdsAscii(inRecord->first, *lowered, true)
                || holdsAscii(inRecord->second, *lowered, true);
        bodies = MailRecordJson::decodeBodies(buffer);
    }
    return bodies
        && (bodies->body.contains(text, Qt::CaseInsensitive)
            || (bodies->htmlBody && bodies->htmlBody->contains(text, Qt::CaseInsensitive)));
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
