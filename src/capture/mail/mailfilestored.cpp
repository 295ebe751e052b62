// SPDX-License-Identifier: GPL-3.0-or-later
// The mail file held open for the bodies left in it, and changed where it lies by a save: newer
// records put in front, records dropped from its end, read marks turned.
#include "capture/mail/mailfile.h"

#include "capture/mail/mailfileinplace.h"
#include "capture/mail/mailrecordjson.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailFile {

using namespace InPlace;

namespace {

// Newer records whose bodies together are smaller than this are encoded once, before the save
// knows where they go; larger ones are measured first and encoded as they are written.
constexpr qsizetype encodedAtOnce = 512 * 1024;

// A stretch of the file this large written in a save is handed to the disk at once.
constexpr qsizetype writtenAhead = 256 * 1024;

// Repeats `step` (a pread or pwrite of the `left` bytes after the `done` ones, at `at`) until
// all `size` bytes at `offset` are done; false on an error or at the file's end.
template<typename Step>
bool wholeAt(qsizetype size, qint64 offset, Step step)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = step(done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool readAllAt(int fd, QByteArray &into, qint64 offset)
{
    return wholeAt(into.size(), offset, [&](qsizetype done, size_t left, qint64 at) {
        return ::pread(fd, into.data() + done, left, at);
    });
}

// Turns the read mark of the record at `offset` in the file to `isRead`, over the bytes of the
// old one: "false" becomes "true " (a blank is as good as none to a reader), which can become
// "false" again. The key is found from the record's end, where it stands before the headers,
// the subject and the recipients, and occurs once: inside a string its quotes would be escaped.
// False when the record holds no such mark: a record written read holds "true", with no room
// for "false".
bool markInPlace(int fd, qint64 offset, qint64 length, bool isRead)
{
    static constexpr QByteArrayView key {"\"isRead\":"};
    static constexpr QByteArrayView marks[] {"false", "true "};
    QByteArray bytes;
    qsizetype at = -1;
    qint64 from = offset + length;
    for (qint64 tail = 64 * 1024; at < 0; tail *= 4) {
        const qint64 start = std::max(offset, offset + length - tail);
        bytes.resize(qsizetype(offset + length - start));
        if (!readAllAt(fd, bytes, start))
            return false;
        at = bytes.lastIndexOf(key);
        from = start;
        if (start == offset)
            break;
    }
    if (at < 0 || at + key.size() + 5 > bytes.size())
        return false;
    const QByteArrayView mark = QByteArrayView(bytes).sliced(at + key.size(), 5);
    if (mark == marks[isRead])
        return true;
    if (mark != marks[!isRead])
        return false;
    return writeAllAt(fd, marks[isRead].toByteArray(), from + at + key.size());
}

// Asked without the file's times: a file whose times were looked at since its last change takes
// a finer time at its next write, so that every save would change its inode and every sync
// would write that too, a second write to the disk for each.
bool identify(int fd, Identity &into)
{
    struct statx status
    {
    };
    constexpr unsigned int wanted = STATX_TYPE | STATX_INO | STATX_SIZE;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, wanted, &status) != 0
        || (status.stx_mask & wanted) != wanted)
        return false;
    into = {S_ISREG(status.stx_mode), (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor,
            status.stx_ino, qint64(status.stx_size), qint64(status.stx_blksize)};
    return true;
}

// The file at `path` opened to be changed, when it is still the one `held` reads, as long as
// it was (`size`): nothing when another file took its name or something else changed it.
UniqueFd openIfStill(const QString &path, int held, qint64 size, Identity &mine)
{
    UniqueFd out(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    Identity theirs;
    if (!out.isValid() || !identify(out.get(), mine) || !identify(held, theirs) || !mine.regular
        || mine.device != theirs.device || mine.inode != theirs.inode || mine.size != size)
        return {};
    return out;
}

// The records in the order their places give; none when those are not each position once.
QList<Stored::Listed> orderOf(const QHash<QUuid, RecordPlace> &places)
{
    QList<Stored::Listed> order(places.size());
    QList<bool> taken(places.size(), false);
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        if (it->index < 0 || it->index >= order.size() || taken.at(it->index))
            return {};
        taken[it->index] = true;
        order[it->index] = {it.key(), it->isRead};
    }
    return order;
}

// The list's records in its order, as a file holding exactly them has them.
QList<Stored::Listed> orderOf(const QList<Email> &emails)
{
    QList<Stored::Listed> order;
    order.reserve(emails.size());
    for (const Email &email : emails)
        order.append({email.id, email.isRead});
    return order;
}

} // namespace

namespace InPlace {

bool writeAllAt(int fd, const QByteArray &bytes, qint64 offset)
{
    return wholeAt(bytes.size(), offset, [&](qsizetype done, size_t left, qint64 at) {
        return ::pwrite(fd, bytes.constData() + done, left, at);
    });
}

// Room made at the start of the file dropped what the system held of it. The block the first
// record starts in, the array's closing bracket and the ends of its records, where the saves until
// the next room is made close the array as they cut off the oldest records, are written in part:
// each would be read from the disk first, one save waiting for it each time. Those blocks are read
// now, in the background, and only those: the records' other blocks, megabytes each for large
// mail, no save writes, and reading them would take the disk from the saves that come.
void readAheadAfterRoom(int fd, const Stored &stored, qint64 arrayEnd, qint64 block,
                        qint64 roomLeft, qsizetype newer)
{
    const QList<Stored::Listed> &order = stored.inOrder();
    // The shortest record this file is given, and the comma after it: one of no text at all.
    static const qsizetype leastRecord = [] {
        Email empty;
        empty.timestamp = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        return MailRecordJson::encode(empty).size() + 1;
    }();
    // A save of large messages leaves little room, and the next one makes room again: its own
    // records' ends are asked for then, after this room's reads were dropped with the rest.
    const qsizetype cut = qsizetype(qMin<qint64>(order.size(), newer + roomLeft / leastRecord + 1));
    const auto ask = [fd, block](qint64 fromBlock, qint64 toBlock) {
        ::posix_fadvise(fd, fromBlock * block, (toBlock - fromBlock + 1) * block,
                        POSIX_FADV_WILLNEED);
    };
    // Without records the first save ends its own at the bracket.
    if (order.isEmpty()) {
        ask(arrayEnd / block, arrayEnd / block);
        return;
    }
    if (const RecordPlace *first = stored.place(order.first().id)) {
        const qint64 at = stored.offsetNow(*first) / block;
        ask(at, at);
    }
    // From the bracket back, in the order the saves cut: blocks near each other are asked for
    // together, a stretch at a time, so that the next save's comes first.
    constexpr qint64 stretchBlocks = 64;
    qint64 runTo = arrayEnd / block;
    qint64 runFrom = runTo;
    for (qsizetype i = order.size() - 1; i >= order.size() - cut; --i) {
        const RecordPlace *place = stored.place(order.at(i).id);
        if (!place)
            continue;
        const qint64 at = (stored.offsetNow(*place) + place->length) / block;
        if (at >= runFrom - 2 && runTo - at < stretchBlocks) {
            runFrom = qMin(runFrom, at);
            continue;
        }
        ask(runFrom, runTo);
        runFrom = runTo = at;
    }
    ask(runFrom, runTo);
}

UniqueFd openToChange(const QString &path, const Stored &from, Identity &mine)
{
    return openIfStill(path, from.descriptor(), from.whole()->size, mine);
}

} // namespace InPlace

Stored::Stored(UniqueFd fd, QHash<QUuid, RecordPlace> places, std::optional<Whole> whole)
    : m_file(std::make_shared<File>(std::move(fd)))
    , m_places(std::move(places))
    , m_order(orderOf(m_places))
    , m_whole(whole)
{ }

Stored::Stored(std::shared_ptr<File> file, QHash<QUuid, RecordPlace> places, QList<Listed> order,
               Whole whole)
    : m_file(std::move(file))
    , m_shiftAt(m_file->shift)
    , m_places(std::move(places))
    , m_order(std::move(order))
    , m_whole(whole)
{ }

int Stored::descriptor() const
{
    return m_file->fd.get();
}

qint64 Stored::offsetNow(const RecordPlace &place) const
{
    return place.offset + m_file->shift - m_shiftAt;
}

QHash<QUuid, RecordPlace> Stored::placesNow() const
{
    // Shared, unless records were put in front since.
    QHash<QUuid, RecordPlace> places = m_places;
    if (const qint64 moved = m_file->shift - m_shiftAt; moved != 0) {
        for (RecordPlace &place : places)
            place.offset += moved;
    }
    return places;
}

const RecordPlace *Stored::place(const QUuid &id) const
{
    const auto it = m_places.constFind(id);
    return it == m_places.cend() ? nullptr : &*it;
}

bool Stored::read(const RecordPlace &place, QByteArray &into) const
{
    into.resize(place.length); // keeps the room of a larger record read before
    std::shared_lock still(m_file->moving);
    return readAllAt(m_file->fd.get(), into, offsetNow(place));
}

std::optional<Email> Stored::record(const QUuid &id) const
{
    const RecordPlace *where = place(id);
    if (!where)
        return std::nullopt;
    QByteArray bytes;
    if (!read(*where, bytes))
        return std::nullopt;
    std::optional<Email> email = MailRecordJson::decode(bytes);
    if (!email || email->id != id)
        return std::nullopt;
    return email;
}

// The first `newer` records of the list put in front of `from`'s in the file they lie in, and
// the file's records past the rest of the list dropped from its end. Between the array's
// bracket and its first record the file keeps blanks: the newer records, each with a comma
// after it, are written over the last of them, so that a save of a few small messages only
// overwrites bytes the file already has, and syncing it writes no more than them. When the
// blanks are too few, room is made at the start of the file, moving what is there by whole
// blocks without copying it, and filled with the bracket, blanks for the saves to come, and the
// records. The records dropped become blanks after the array's new closing bracket, and the
// file is cut there once such blanks would pass trailingBlanks: a file whose length or blocks
// change makes its sync write the file system's own records too. With `cutEndLater` they are
// left as they are after the bracket instead, for cutEnd(). Nothing when the file is not
// `from`'s whole file any more or cannot be changed so; it may then hold damage, which a write
// of the whole list replaces.
std::shared_ptr<const Stored> Stored::changeInPlace(const QList<Email> &emails, qsizetype newer,
                                                    bool gaps, const QList<qsizetype> &marked,
                                                    const QString &path, const Stored &from,
                                                    UniqueFd *unsynced, bool cutEndLater,
                                                    const EncodedRecords *encoded)
{
    const Stored::Whole whole = *from.whole();
    Identity mine;
    UniqueFd out = openToChange(path, from, mine);
    if (!out.isValid())
        return nullptr;
    // None kept when the file holds no record yet: the newer ones then end at the array's
    // closing bracket, the last without a comma after it.
    const bool anyKept = newer < emails.size();
    const auto commaAfter = [&](qsizetype i) { return anyKept || i < newer - 1; };

    QHash<QUuid, RecordPlace> places;
    places.reserve(emails.size());
    // A message twice would leave the file's places short of its records.
    QSet<QUuid> newerIds;
    for (qsizetype i = 0; i < newer; ++i)
        newerIds.insert(emails.at(i).id);
    if (newerIds.size() != newer)
        return nullptr;
    // The newer records with the comma after each. Small ones are encoded once, here unless they
    // come encoded, and written as they are; large ones are measured first and encoded as they
    // are written, so that a save of large messages never holds a second copy of them all.
    qint64 records = 0;
    QList<qsizetype> sizes;
    QList<MailRecordJson::BodyLengths> bodyLengths;
    sizes.reserve(newer);
    qsizetype bodies = 0;
    for (qsizetype i = 0; i < newer; ++i)
        bodies += emails.at(i).bodyBytes();
    QList<QByteArray> small; // the small records, shared with `encoded` where they come from it
    if (bodies < encodedAtOnce) {
        small.reserve(newer);
        for (qsizetype i = 0; i < newer; ++i) {
            QByteArray record = encoded ? encoded->value(emails.at(i).id).record : QByteArray();
            if (record.isEmpty())
                MailRecordJson::append(record, emails.at(i));
            sizes.append(record.size());
            records += record.size() + (commaAfter(i) ? 1 : 0);
            small.append(std::move(record));
        }
    } else {
        bodyLengths.resize(newer);
        for (qsizetype i = 0; i < newer; ++i) {
            const Encoded ready = encoded ? encoded->value(emails.at(i).id) : Encoded();
            bodyLengths[i] = ready.lengths.body >= 0 ? ready.lengths
                                                     : MailRecordJson::measureBodies(emails.at(i));
            sizes.append(MailRecordJson::encodedSize(emails.at(i), bodyLengths.at(i)));
            records += sizes.last() + (commaAfter(i) ? 1 : 0);
        }
    }
    // Records gone from between those kept become blanks, with what separates each from the
    // next record: the array stays whole, and what stood before the first one kept is blanks
    // the newer records may go over.
    const RecordPlace *lastKept = anyKept ? from.place(emails.last().id) : nullptr;
    if (gaps) {
        QList<const RecordPlace *> byIndex(from.count());
        for (const RecordPlace &place : from.m_places)
            byIndex[place.index] = &place;
        QSet<QUuid> keptIds;
        for (qsizetype i = newer; i < emails.size(); ++i)
            keptIds.insert(emails.at(i).id);
        QByteArray blanks;
        for (auto it = from.m_places.cbegin(); it != from.m_places.cend(); ++it) {
            if (it->index >= lastKept->index || keptIds.contains(it.key()))
                continue;
            const qint64 start = from.offsetNow(*it);
            const qint64 end = from.offsetNow(*byIndex.at(it->index + 1));
            blanks.fill(' ', qsizetype(end - start));
            if (!writeAllAt(out.get(), blanks, start))
                return nullptr;
        }
    }
    // Where the first record kept stands (the closing bracket when none is), and the array's
    // brackets and length, as they move.
    qint64 first = anyKept ? from.offsetNow(*from.place(emails.at(newer).id)) : whole.arrayEnd;
    qint64 arrayStart = whole.arrayStart;
    qint64 arrayEnd = whole.arrayEnd;
    qint64 size = whole.size;
    // Where the newer records go, and what is written before them: from the start of the file
    // when room is made, only the records otherwise.
    qint64 writeFrom = first - records;
    if (newer > 0 && records > first - arrayStart - 1) {
        // Room for the saves to come too, in proportion to this one: a stream of small messages
        // makes room now and then, large ones need none beyond their own. Seldom: moving the
        // blocks drops what the system holds of the file, which the next saves then wait to
        // read back.
        constexpr qint64 spareBlanks = 4 * 1024 * 1024;
        const qint64 spare = records >= 256 * 1024 ? 0 : qMin(spareBlanks, 64 * records);
        const qint64 block = mine.blockSize > 0 ? mine.blockSize : 4096;
        const qint64 needed = qMax<qint64>(1, records + 1 + spare - first);
        const qint64 room = (needed + block - 1) / block * block;
        std::unique_lock moving(from.m_file->moving);
        if (::fallocate(out.get(), FALLOC_FL_INSERT_RANGE, 0, room) != 0)
            return nullptr;
        from.m_file->shift += room;
        first += room;
        arrayEnd += room;
        size += room;
        arrayStart = 0;
        writeFrom = 0;
        readAheadAfterRoom(out.get(), from, arrayEnd, block, first - records - 1, newer);
    }
    // The batch's room is kept from one save to the next: fresh room is mapped and cleared by
    // the system page by page as it fills. Not after a record that made it large, which would be
    // held long after. One room, whichever thread saves: saves come from many threads (senders
    // save their own messages), and a room kept by each would add up.
    constexpr qsizetype batchBytes = 1024 * 1024;
    constexpr qsizetype batchRoomKept = 4 * batchBytes;
    static std::mutex keptLock;
    static QByteArray keptBatch;
    QByteArray batch;
    {
        std::lock_guard guard(keptLock);
        batch = std::exchange(keptBatch, {});
    }
    batch.resize(0);
    const auto keepBatch = qScopeGuard([&] {
        if (batch.capacity() <= batchRoomKept) {
            batch.resize(0);
            std::lock_guard guard(keptLock);
            keptBatch = std::move(batch);
        }
    });
    qint64 written = writeFrom; // before the batch
    const auto flush = [&] {
        if (!writeAllAt(out.get(), batch, written))
            return false;
        // A large stretch starts on its way to the disk now, while the next is made: the sync
        // then waits for less, and the disk takes several stretches at once.
        if (batch.size() >= writtenAhead)
            ::sync_file_range(out.get(), written, batch.size(), SYNC_FILE_RANGE_WRITE);
        written += batch.size();
        batch.resize(0); // keeps the room for the next batch
        return true;
    };
    if (newer > 0 && writeFrom == 0) {
        // The room made, and what the file held before its first record: the bracket, then
        // blanks up to the newer records.
        batch.append('[');
        for (qint64 blanks = first - records - 1; blanks > 0;) {
            const qsizetype part = qsizetype(qMin<qint64>(blanks, batchBytes - batch.size()));
            batch.append(part, ' ');
            blanks -= part;
            if (batch.size() >= batchBytes && !flush())
                return nullptr;
        }
    } else if (newer > 0) {
        // The blanks before the newer records, from the start of the page they begin in: a page
        // written in part is read from the disk first, when the system no longer holds it (room
        // made since dropped it), and the save would wait for that read. Blanks over blanks
        // change nothing a reader sees, and the page reaches the disk whole either way.
        static const qint64 page = qMax<qint64>(1, ::sysconf(_SC_PAGESIZE));
        const qint64 blanksFrom = qMax(arrayStart + 1, writeFrom / page * page);
        if (blanksFrom < writeFrom) {
            batch.append(qsizetype(writeFrom - blanksFrom), ' ');
            written = blanksFrom;
        }
    }
    if (!small.isEmpty()) {
        qint64 at = written + batch.size();
        for (qsizetype i = 0; i < newer; ++i) {
            const Email &email = emails.at(i);
            places.insert(email.id, {at, sizes.at(i), email.isRead, places.size()});
            at += sizes.at(i) + 1;
            batch.append(small.at(i));
            if (commaAfter(i))
                batch.append(',');
        }
    } else {
        for (qsizetype i = 0; i < newer; ++i) {
            const Email &email = emails.at(i);
            const qsizetype start = batch.size();
            MailRecordJson::append(batch, email, &bodyLengths.at(i));
            if (batch.size() - start != sizes.at(i))
                return nullptr;
            places.insert(email.id, {written + start, sizes.at(i), email.isRead, places.size()});
            if (commaAfter(i))
                batch.append(',');
            if (batch.size() >= batchBytes && !flush())
                return nullptr;
        }
    }
    if (!batch.isEmpty() && !flush())
        return nullptr;
    if (written != first)
        return nullptr;

    // Where the array closes after this save: after the last record kept. Records cut off
    // earlier may still lie after the bracket.
    const qint64 end = lastKept && lastKept->index < from.count() - 1
        ? from.offsetNow(*lastKept) + lastKept->length
        : arrayEnd;
    if (end != arrayEnd || size - arrayEnd - 1 > trailingBlanks) {
        if (size - end - 1 <= trailingBlanks) {
            // What follows the last record kept up to the old bracket is blanked.
            batch.append(']');
            batch.append(qsizetype(arrayEnd - end), ' ');
            written = end;
            if (!flush())
                return nullptr;
        } else if (cutEndLater) {
            // Left after the bracket, past what a load reads, until cutEnd().
            if (end != arrayEnd && !writeAllAt(out.get(), QByteArrayLiteral("]"), end))
                return nullptr;
        } else {
            // A crash between the two leaves the cut records after the bracket, still readable.
            if (!writeAllAt(out.get(), QByteArrayLiteral("]"), end)
                || ::ftruncate(out.get(), end + 1) != 0)
                return nullptr;
            size = end + 1;
        }
        arrayEnd = end;
    }
    // Read marks that changed, in the records themselves; a reader of a record meanwhile would
    // see a mark half written.
    if (!marked.isEmpty()) {
        std::unique_lock marking(from.m_file->moving);
        for (const qsizetype i : marked) {
            const RecordPlace *old = from.place(emails.at(i).id);
            if (!markInPlace(out.get(), from.offsetNow(*old), old->length, emails.at(i).isRead))
                return nullptr;
        }
    }
    // The file's length, where it changed, reaches the disk with its bytes.
    if (!unsynced && ::fdatasync(out.get()) != 0)
        return nullptr;
    // Synced by the caller: what was written starts on its way to the disk now, while the places
    // below and the caller's answers are made ready, and the sync then waits for less.
    if (unsynced)
        ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);

    QList<Listed> order;
    if (!gaps && from.m_order.size() == from.count()) {
        // The records kept are the file's first ones: each moved as far as the file did, and
        // behind the newer ones, and those past them are gone. Changed in a copy of their
        // places, which costs less than placing each anew.
        const qsizetype keptCount = emails.size() - newer;
        QHash<QUuid, RecordPlace> kept = from.placesNow();
        for (qsizetype j = keptCount; j < from.m_order.size(); ++j)
            kept.remove(from.m_order.at(j).id);
        for (RecordPlace &place : kept)
            place.index += newer;
        order.reserve(emails.size());
        for (qsizetype i = 0; i < newer; ++i)
            order.append({emails.at(i).id, emails.at(i).isRead});
        order.append(from.m_order.first(keptCount));
        for (const qsizetype i : marked) {
            kept[emails.at(i).id].isRead = emails.at(i).isRead;
            order[i].isRead = emails.at(i).isRead;
        }
        for (auto it = places.cbegin(); it != places.cend(); ++it)
            kept.insert(it.key(), *it);
        places = std::move(kept);
    } else {
        for (qsizetype i = newer; i < emails.size(); ++i) {
            const Email &email = emails.at(i);
            const RecordPlace *old = from.place(email.id);
            places.insert(email.id, {from.offsetNow(*old), old->length, email.isRead, i});
        }
        order = orderOf(emails);
    }
    if (unsynced)
        *unsynced = std::move(out);
    return std::shared_ptr<const Stored>(new Stored(from.m_file, std::move(places), std::move(order),
                                                    {arrayStart, arrayEnd, size}));
}

} // namespace MailFile
