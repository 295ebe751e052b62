// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/mail/mailfile.h"
#include "core/uniquefd.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ConfigStore;

// The caught mail, newest first and at most 500 messages, with the number of
// unread ones; kept in mail/mail.db (owner-only) so that it survives a restart.
// Confined to the main thread except ingest() and parse().
//
// The file is read on a worker thread once the load starts; mail that arrives
// meanwhile is listed at once and the stored mail joins it behind, when read.
// Mail whose sender waits for it to be kept (submit(), receive()) goes to the
// file from a thread of its own, without waiting for the main thread, the
// worker or a delay (group commit): a save starts at once, or as soon as the
// one before it is being synced (a large one) or synced (a small one), and holds
// every such message that came meanwhile in front of the last state saved; its
// senders are answered once it is synced, and meanwhile their connections are
// served on.
// Other changes are saved together shortly after the first one, on the same worker,
// one record at a time: only the newest state waiting is written, however many
// came while a write was under way, and a write under way gives way to a newer
// state (never twice running, so that a steady stream of changes still reaches
// the disk). Quitting writes the last state and waits for that write alone.
//
// The list holds every message's headers and preview, and the bodies of small
// messages; larger bodies stay in the file once it holds them, and are read
// from it when they are shown or searched (bodies()), so that memory does not
// grow with the mail kept.
class MailStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Email> emails READ emails NOTIFY emailsChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)

public:
    static constexpr qsizetype retentionCap = 500;
    static constexpr std::chrono::milliseconds saveDelay {200};
    // Bodies up to this size in UTF-8 stay in the list: at most 500 of them cost little, and
    // reading them back would cost more than it saves.
    static constexpr qsizetype bodiesKeptInMemory = 16 * 1024;
    // Bodies waiting for a save beyond this many bytes are saved at once, without the delay, or
    // as soon as the save under way ends: a stream of large mail would otherwise hold the
    // delay's worth of it in memory.
    static constexpr qsizetype unsavedBodiesSavedAtOnce = 16 * 1024 * 1024;
    // Bodies that came in through ingest() and are not on disk yet beyond this many bytes make
    // the next message wait before it is taken (at most bodiesRoomWait), so that mail arriving
    // faster than it can be written slows its senders instead of filling memory.
    static constexpr qsizetype bodiesWaitingForDiskCap = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds bodiesRoomWait {10'000};
    // The longest a message of a sender waits for a save to take it; past it the sender is told
    // to try again.
    static constexpr std::chrono::milliseconds keptWait {60'000};
    // The saving of senders' messages holds its threads this long after the last message.
    static constexpr std::chrono::milliseconds idleCommitter {2'000};
    // A save of senders' messages of at least this many bytes is synced and answered on a thread
    // of its own while the next save is written: writing that one takes a while. A smaller save
    // is synced and answered by the thread that wrote it, before it writes the next: writing
    // that one would take a moment, and handing each save over costs more than the save's own
    // write (a wake-up of the other thread, and of this one when it waits for it).
    static constexpr qint64 syncedAsideFrom = 512 * 1024;
    // How long no sender must have sent before room is made in front of the mail file's first
    // record for the next small messages, and records left after its end are cut.
    static constexpr std::chrono::milliseconds quietBeforeCut {100};
    // That room is as large as what the last stream of small messages took (those saved between
    // two such quiet moments), up to this many bytes: a save that has to make room itself holds
    // up its senders, and every other, for as long as the room takes to reach the disk.
    static constexpr qint64 roomAheadMost = 32 * 1024 * 1024;
    // Mail arriving by the thousand a second is listed at most this often, all that came since
    // at once: each listing wakes the main thread, makes the list anew (a view shares the old
    // one) and tells every view, which costs more than the message does. No more often than a
    // view shows the list's changes. A message after a quiet while is listed at once.
    static constexpr std::chrono::milliseconds listingInterval {100};
    // The room of large bodies the file has taken is kept, up to this many bytes and only while
    // senders send (the committer runs) or more mail waits for a save, for the messages arriving
    // meanwhile (spareRoom()): fresh room is mapped and cleared by the system page by page as a
    // message fills it, which costs a stream of large mail more than receiving it does. A stream
    // whose senders each await their answer leaves no mail waiting between two saves: the room
    // lasts until the committer ends, a while (idleCommitter) after the last message.
    static constexpr qsizetype spareRoomKept = 32 * 1024 * 1024;
    // Smaller room is not kept: a body this small was given room of its own size.
    static constexpr qsizetype spareRoomFrom = 64 * 1024;

    // Reads the bodies the list leaves in the mail file, on any thread, from the file as it was
    // when the reader was taken: a later save does not move them.
    class Bodies
    {
    public:
        // The message with its bodies; nothing when they cannot be read.
        std::optional<Email> complete(const Email &listed) const;
        // Whether the plain or HTML body holds `text`, ignoring case; false when they cannot be
        // read. Most messages are ruled out on the file's bytes without decoding them.
        // `buffer` is room to read into, kept by the caller from one message to the next.
        bool contain(const Email &listed, const QString &text, QByteArray &buffer) const;

    private:
        friend class MailStore;
        std::shared_ptr<const MailFile::Stored> m_file;
    };

    // How a damaged mail file or a failed save is reported: a line for the debug log and a
    // notification for the user. The defaults write to the debug log and post
    // a desktop notification. `written` hears of every finished save, on the
    // thread that wrote it (the worker, or that of a sender saving the messages of
    // waiting senders), with the number of records written (none by default).
    struct Reporting
    {
        std::function<void(const QString &line)> log;
        std::function<void(const QString &title, const QString &body)> notify;
        std::function<void(qsizetype records)> written;
        // Heard on the thread that repairs a damaged file once the clean file is written, before
        // it takes the mail file's place (tests hold the repair there).
        std::function<void()> cleanFileWritten {};
        // Heard on the thread that reads the stored mail once it is read, before the list takes
        // it (tests hold the load there).
        std::function<void()> loadRead {};
        // Heard on the thread that syncs a save of senders' messages, before it syncs (tests
        // hold the sync there).
        std::function<void()> syncing {};
    };

    // When the mail file is read: at construction, or once startLoad() is called (the
    // application leaves it until its first window is drawn). Until then the store is loading.
    enum class Load { atOnce, whenStarted };

    // Starts reading the mail file of `store`. A file that cannot be read in
    // full is moved aside (mail.db.corrupt-<time>), with every record of it
    // that reads kept, rather than overwritten by the next save; what it gave
    // is written into a clean file behind the senders, who are answered as
    // soon as their own messages are on the disk (mailrepair.h).
    explicit MailStore(ConfigStore &store, QObject *parent = nullptr);
    MailStore(ConfigStore &store, Reporting reporting, Load load = Load::atOnce,
              QObject *parent = nullptr);
    ~MailStore() override;

    // Reads its file when started.
    static MailStore &shared();

    // Starts reading the mail file unless that has begun; waitForLoad() and flush() start it
    // too, so that mail that came in before is never saved without the stored mail.
    void startLoad();

    // The messages, newest first; large bodies are left in the file (Email::bodiesInFile).
    const QList<Email> &emails() const { return m_emails; }
    Bodies bodies() const;
    int unreadCount() const { return m_unreadCount; }
    // The stored mail is still being read.
    bool isLoading() const { return m_loading; }
    // Blocks until the stored mail is read and listed (command-line use, tests).
    void waitForLoad();

    // How the lines of a message given to ingest() end: as they came (CR LF, LF, or both), or
    // LF already, a CR before an LF dropped (as SmtpSession gives them, and Email::fromLfMessage
    // reads them).
    enum class LineEnds { asReceived, lf };
    // Any thread: parses the message on the calling thread and hands the
    // record to the main thread, where it is added. An empty message is dropped.
    // Waits first while too many bodies wait for the disk (bodiesWaitingForDiskCap).
    void ingest(QByteArray rawMessage, LineEnds lineEnds = LineEnds::asReceived);
    // Whether a message was kept, told once a save holding it is on the disk.
    using Answer = std::function<void(bool kept)>;
    // Any thread: parses the message, listed as sent to the envelope's recipients when it names
    // none, and queues it for the next save, so that a sender told its message is kept never
    // loses it to a crash. The message is listed as ingest() lists it. Returns at once: nothing
    // when `answered` will be called, once, on the thread that ends the save holding it (true),
    // or refuses it (false: a failed write, quitting, no save took it within keptWait); else
    // the answer itself, without a call: true for an empty message, which keeps nothing, false
    // once closed to senders. The messages that come while a save is written and synced share
    // the next one. A sender never waits for the stored mail to be read: until it is listed,
    // messages are saved in a file of their own beside the mail file, which the next load reads
    // too, and which goes once the mail file holds them.
    // `copied`: what the caller found of the message as it copied it in (Email::fromLfMessage);
    // only its ASCII finding holds for a message whose line ends are as received.
    std::optional<bool> submit(QByteArray rawMessage, const QStringList &envelopeRecipients,
                               LineEnds lineEnds, Answer answered,
                               Email::Copied copied = Email::Copied());
    // submit(), waiting for the answer on the calling thread, which must not be the main one.
    bool receive(QByteArray rawMessage, const QStringList &envelopeRecipients,
                 LineEnds lineEnds = LineEnds::asReceived);
    // From now on submit() keeps nothing, and the messages no save has taken are refused: for
    // quitting, and for a catcher going away. A save under way goes on to its end.
    void closeToSenders();
    // How long a message waits for a save to take it, keptWait unless set; before any mail
    // arrives.
    void setKeptWait(std::chrono::milliseconds wait) { m_keptWait = wait; }
    // Any thread; uses no state of the store.
    static std::optional<Email> parse(QByteArrayView rawMessage);
    // Any thread: an array with room for at least `size` bytes, kept from a body the file holds
    // and still holding that body's bytes (so its memory is known to be in place), or a null one
    // when no such room is kept.
    QByteArray spareRoom(qsizetype size);
    // Any thread: the bytes of room kept for spareRoom().
    qsizetype spareRoomBytes() const;

    void add(const Email &email);
    // The messages, oldest first, join the list at once: the list changes once for all of them.
    void addAll(QList<Email> emails);
    void markRead(const QUuid &id);
    void markAllRead();
    // Removes the messages with these ids; unknown ids are ignored.
    void remove(const QSet<QUuid> &ids);
    // Trims the list to the cap and corrects the unread count; does not save.
    void enforceRetention();
    // Saves the current list after the save delay, replacing a save that has
    // not been written yet.
    void schedulePersist();
    // Writes the current list now if a save is due, and waits for that write
    // (a write of an older state under way is given up). Waits for the load
    // first when mail came in during it.
    void flush();

    // The file where a damaged mail file was moved at load, if it was.
    QString setAsideFile() const { return m_setAsideFile; }

    // Writes the list as the mail file atomically, creating the folder first.
    static bool writeToDisk(const QList<Email> &emails, const QString &folder, const QString &file);

Q_SIGNALS:
    void emailsChanged();
    void unreadCountChanged();
    void newEmailReceived();
    void loadingChanged();

private:
    // The repair of a damaged file under way: the mail file holds only the messages of senders
    // saved since, with their bodies in memory, in front of what the damaged file gave (which
    // stays in the list, its large bodies read from that file, m_stored).
    struct Repair
    {
        QList<Email> front;
        std::shared_ptr<const MailFile::Stored> frontFile; // once written whole
    };

    struct Loaded
    {
        QList<Email> emails;
        QString setAsideFile;
        int skipped = 0;
        QList<MailFile::LoadResult::Dropped> dropped;
        std::optional<Repair> repair;
        // The repair was under way already, cut short by the last run.
        bool repairTakenUp = false;
    };

    void finishLoad();
    void setUnreadCount(int count);
    void recountUnread();
    void writeNow();
    // The list as the next state to write, with the bodies added since the last one.
    void takeSnapshot();
    void startWriter();
    // The worker's save of the newest state waiting, which the main thread counts among
    // m_writesUnderWay.
    void writeWaiting();
    // A message of a sender no save has taken yet.
    struct Arrival
    {
        qint64 number = 0; // among the arrivals
        Email email;
        std::chrono::steady_clock::time_point deadline;
        Answer answered;
        // A small message's record, encoded on its sender's thread as it came, or the lengths of
        // a large one's bodies, measured there.
        MailFile::Encoded encoded;
    };
    // The committer's loop: the messages waiting go to the file in one save, which is synced,
    // then answered, while the next save is written and the ones after it gather; `savers`
    // numbers the committer and its expiry thread among those started.
    void commitArrivals(quint64 savers);
    // The messages of waiting senders written in front of the file, which holds them once
    // `unsynced` (empty when the write was synced) is synced.
    struct ArrivalsWritten
    {
        UniqueFd unsynced;
        QSet<QUuid> ids;
        std::vector<Answer> answers;
        // The oldest messages the save dropped from the list: let go of after the answers, off
        // the committer's way (their memory, taken long ago on other threads, is slow to free).
        QList<Email> dropped;
        // What the messages' records and bodies came to.
        qint64 bytes = 0;
    };
    // The messages of waiting senders in front of the last state saved; nothing when none
    // were written (a failed write is handled here: its senders are refused).
    std::optional<ArrivalsWritten>
    writeArrivals(QList<std::pair<QUuid, Email::BodiesInFile>> &stored);
    // Syncs the written arrivals; whether they are kept, which their senders are to hear.
    bool syncArrivals(ArrivalsWritten &written);
    // Any thread, once a save is done with: the large bodies it left in the file are let go.
    void letStoredBodiesGo(QList<std::pair<QUuid, Email::BodiesInFile>> stored);
    // With m_lock held, by the committer with no sender waiting: once no sender has sent for a
    // moment, room is made in front of the mail file's first record for as much small mail as
    // its last stream brought (roomAheadMost), then the records the saves of senders left after
    // its end are cut off. A store without mail that has seen no stream makes room for the
    // largest, in a file of no record when there is none yet. False when there is nothing to do
    // (or it failed before on this file, `tried`); true once it waited or worked, and the caller
    // looks again at what waits.
    bool tidyFileLocked(std::unique_lock<std::mutex> &guard,
                        std::optional<std::shared_ptr<const MailFile::Stored>> &tried);
    // The threads of an earlier stream of mail, which have ended or are about to: joined once
    // the lock, which they may still need to end, is let go.
    struct Savers
    {
        std::thread committer;
        std::thread expiry;
        void join();
    };
    // With m_lock held: the committer and expiry threads started unless they run.
    Savers startSaversLocked();
    // The expiry thread's loop: the messages no save took within their time are refused.
    void expireArrivals(quint64 savers);
    // Any thread: the senders of messages no save took are told they were not kept.
    void refuseArrivals(QList<Arrival> arrivals);
    // Closed to senders, once the save under way has ended and its senders have heard.
    void joinCommitter();
    // The file beside the mail file that holds the messages of senders saved before the stored
    // mail was listed.
    QString arrivingFile() const;
    // Reads that file, once, for what an earlier run left there (m_arrivedBefore, m_early).
    void readArrivingFileOnce();
    // Before the stored mail is listed: the messages of waiting senders in front of those saved
    // that way already, in the arriving file.
    MailFile::WriteResult writeEarly(const QList<Arrival> &arrivals, qsizetype &records,
                                     QString &failure, UniqueFd &unsynced);
    // With the file taken: the messages of the arriving file join the stored mail in the mail
    // file (in front of `known`, the list's state, or of the last state saved), and the arriving
    // file goes.
    void takeInEarly(std::optional<QList<Email>> known,
                     QList<std::pair<QUuid, Email::BodiesInFile>> &stored);
    // With m_lock held: a save of the messages of waiting senders may start now.
    bool mayWriteArrivalsLocked() const;
    // The newest state of the list waiting, with the messages of senders it has not heard of.
    // Not written when it is what the committer's next save makes of the file: the messages of
    // senders still waiting in front of the state saved last, those past the cap dropped. A
    // stream of large messages would otherwise have the committer wait for this save to write
    // them, and their senders with it.
    void writeSnapshot(QList<std::pair<QUuid, Email::BodiesInFile>> &stored);
    // `listedUpTo`: the newest message of senders the list held as it took the state.
    bool committerMakesLocked(const QList<Email> &state, qint64 listedUpTo) const;
    // With m_lock held: the state becomes the last one saved, without messages refused since;
    // `lean` when its large bodies are all left in the file.
    void keepLastStateLocked(QList<Email> state, bool lean);
    // With m_lock held: the state becomes the last one saved as it is. It may hold any message of
    // a sender that came so far.
    void setLastStateLocked(QList<Email> state, bool lean);
    // Writes the state over `from` and, once written, makes it the last state saved (taking it
    // from `state`); notes the large bodies the file now holds in `stored`, and why a failed
    // write failed. With `fresh`, only the state's first `fresh` messages may hold large bodies:
    // the others are a lean last state's.
    MailFile::WriteResult writeState(QList<Email> &state,
                                     const std::shared_ptr<const MailFile::Stored> &from,
                                     QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                                     const std::function<bool()> &abandon, QString &failure,
                                     UniqueFd *unsynced = nullptr, bool cutEndLater = false,
                                     const MailFile::EncodedRecords *encoded = nullptr,
                                     std::optional<qsizetype> fresh = std::nullopt);
    // The state was written (as `written`, when it is held open): it is the last state saved.
    void stateWritten(QList<Email> state, const std::shared_ptr<const MailFile::Stored> &written,
                      QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                      std::optional<qsizetype> fresh = std::nullopt);
    // During a repair: the mail file's own messages, `front`, written over it. `state` is the
    // list's state they stand in front of.
    MailFile::WriteResult writeFront(const QList<Email> &front,
                                     const std::shared_ptr<const MailFile::Stored> &frontFile,
                                     const QList<Email> &state, QString &failure);
    // The repair's clean file: the state, then the messages saved in front meanwhile that it
    // has not heard of (those of the mail file not in `frontHeard`), taking the mail file's place.
    MailFile::WriteResult writeRepair(const QList<Email> &state,
                                      const std::shared_ptr<const MailFile::Stored> &from,
                                      const QSet<QUuid> &frontHeard,
                                      QList<std::pair<QUuid, Email::BodiesInFile>> &stored,
                                      QString &failure);
    // The file to write, m_fileBusy, waited for and taken, or given back.
    void takeFile();
    void releaseFile();
    void saveFailed(const QString &failure);
    // Any thread: a line for the log, written from the main thread.
    void report(const QString &line);
    // Any thread: messages of senders told they were not kept leave the list and never reach
    // the file.
    void refuse(const QSet<QUuid> &ids);
    // The messages of senders not yet listed join the list, however many came meanwhile: a
    // list that changed once for each would copy itself for each.
    void listArrival();
    // Any thread: bodies counted by ingest() are written, or will not be by waiting.
    void bodiesLeftTheQueue(qsizetype bytes);
    // A large body waiting starts a save unless one is under way.
    void saveAtOnceIfMuchWaits();
    // A write has ended, and the file holds these messages if any.
    void writeFinished(const QList<std::pair<QUuid, Email::BodiesInFile>> &stored, bool counted);
    // The stored mail is listed: the messages of waiting senders may go in front of it.
    void stateKnown();
    // The file now holds these messages: their bodies are let go.
    void leaveBodiesInFile(const QList<std::pair<QUuid, Email::BodiesInFile>> &stored);
    // Any thread: the body is let go, its room kept when nothing else holds it and there is
    // room to keep.
    void keepRoom(MailText &body);
    // The room kept for arriving mail goes back to the system.
    void letSpareRoomGo();

    QString m_mailDir;
    QString m_dbPath;
    Reporting m_reporting;
    QList<Email> m_emails;
    int m_unreadCount = 0;
    QString m_setAsideFile;
    bool m_loading = true;
    bool m_loadStarted = false;
    // A change came in while loading: save once the stored mail has joined.
    bool m_saveAfterLoad = false;
    // The load was given up at quit: what is listed is not all there is.
    bool m_savesDisabled = false;
    QTimer m_saveTimer;
    // When arrivals were last listed, and the listing put off until listingInterval has passed.
    QElapsedTimer m_lastListing;
    QTimer m_listLater;
    // The bytes of the bodies added since the last save began.
    qsizetype m_unsavedBodyBytes = 0;
    // The last message of a sender the list has heard of, by its number among the arrivals.
    qint64 m_listedArrivals = 0;
    // Writes handed to the worker whose end the list has not heard of yet.
    int m_writesUnderWay = 0;

    // Shared with the worker thread.
    mutable std::mutex m_lock;
    // The last state handed to the worker, which the messages of waiting senders go in front of;
    // known once the stored mail is listed.
    std::optional<QList<Email>> m_lastState;
    // The messages of senders that state may hold, by their number among the arrivals: those
    // the list had when it took the state, or a save of the list wrote; and whether its large
    // bodies are all left in the file.
    qint64 m_lastStateArrivals = 0;
    bool m_lastStateLean = false;
    // The messages of waiting senders not handed to a save yet, oldest first.
    QList<Arrival> m_arrivals;
    // The messages of senders the list has yet to take, oldest first.
    QList<std::pair<qint64, Email>> m_unlisted;
    qint64 m_arrived = 0;
    // The thread that saves the messages of senders, started with the first and ended after a
    // while without any (idleCommitter), and its wake-up; and the one that refuses those no save
    // took in time, which ends with it.
    std::thread m_committer;
    std::condition_variable m_commitWake;
    bool m_committing = false;
    std::thread m_expiry;
    std::condition_variable m_expiryWake;
    quint64 m_savers = 0;
    // A sender has asked for the load, which its message is saved in front of.
    bool m_loadAsked = false;
    // Set by whoever writes the file, the worker or the committer: one write at a time.
    bool m_fileBusy = false;
    // The bytes of the small messages the committer saved since the file was last tidied in a
    // quiet moment, those of the last such stream, and the room in front of the file's first
    // record it is making.
    qint64 m_smallBytesSaved = 0;
    qint64 m_lastSmallStream = 0;
    qint64 m_roomAhead = 0;
    // The messages of senders saved, with their number among the arrivals, that the list had
    // not heard of when it took its last state; and that number for the pending state.
    QList<std::pair<qint64, QUuid>> m_savedUnheard;
    qint64 m_pendingSnapshotListed = 0;
    // Messages of senders told they were not kept.
    QSet<QUuid> m_refused;
    std::chrono::milliseconds m_keptWait = keptWait;
    bool m_closedToSenders = false;
    // The file free for the worker's save (takeFile()).
    std::condition_variable m_fileFree;
    std::optional<Loaded> m_loaded;
    std::optional<QList<Email>> m_pendingSnapshot;
    // The bytes of the bodies the pending snapshot is the first to hold.
    qsizetype m_pendingBodyBytes = 0;
    // Bodies that came in through ingest() and are not written yet, and the wait for room.
    qsizetype m_bodiesNotOnDisk = 0;
    std::condition_variable m_roomForBodies;
    // Room of bodies let go, for spareRoom(); with a lock of its own, taken by every session.
    mutable std::mutex m_spareLock;
    std::vector<QByteArray> m_spareRoom;
    qsizetype m_spareRoomBytes = 0;
    // The mail file as last read or written, and where its records lie.
    std::shared_ptr<const MailFile::Stored> m_stored;
    std::atomic<bool> m_quitting {false};
    bool m_lastWriteAbandoned = false; // of whoever holds m_fileBusy
    bool m_saveFailing = false; // of whoever holds m_fileBusy
    std::optional<Repair> m_repair;
    // The messages of senders saved in the arriving file, newest first, with their bodies, and
    // the file as last written; what an earlier run left there, read once.
    QList<Email> m_early;
    std::shared_ptr<const MailFile::Stored> m_earlyFile;
    QList<Email> m_arrivedBefore;
    std::once_flag m_arrivingFileRead;
    // A save into the arriving file is under way.
    bool m_earlyWriting = false;
    // The stored mail is listed, and the messages of the arriving file are joining it; until they
    // have, senders' messages wait.
    bool m_takingIn = false;
    // A take-in failed: the next save of the list tries again.
    bool m_earlyLeft = false;
    std::atomic<bool> m_abandonLoad {false};
    QThreadPool m_worker; // one thread: the load, then writes, in order
};
