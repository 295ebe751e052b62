// SPDX-License-Identifier: GPL-3.0-or-later
// The writing half of the mail file, and the file held open for the bodies left in it.
#include "capture/mail/mailfile.h"

#include "capture/mail/mailrecordjson.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailFile {

namespace {

// Blanks after the array's closing bracket are kept up to this many bytes; past it the file is
// cut after the bracket.
constexpr qint64 trailingBlanks = 1024 * 1024;

// Newer records whose bodies together are smaller than this are encoded once, before the save
// knows where they go; larger ones are measured first and encoded as they are written.
constexpr qsizetype encodedAtOnce = 512 * 1024;

// A stretch of the file this large written in a save is handed to the disk at once.
constexpr qsizetype writtenAhead = 256 * 1024;

// Copies `length` bytes at `offset` of `from` to where `to` stands, in the kernel where it can.
bool copyRange(int from, qint64 offset, qint64 length, int to)
{
    loff_t in = offset;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size_t(length), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n == 0)
            return false; // the file is shorter than its records say
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        // Not between these files: through a buffer.
        QByteArray buffer(qMin<qint64>(length, 1024 * 1024), Qt::Uninitialized);
        while (length > 0) {
            const ssize_t got
                = ::pread(from, buffer.data(), size_t(qMin<qint64>(length, buffer.size())), in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(to, buffer.constData() + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += put;
            }
            in += got;
            length -= got;
        }
    }
    return true;
}

bool writeAll(QSaveFile &out, const QByteArray &bytes)
{
    return out.write(bytes) == bytes.size();
}

// How the list differs from `from`'s records, when those it keeps stand in the file's order,
// changed at most in their read mark: how many newer ones stand in front, whether records of the
// file are gone from between those kept, and which of those kept changed their mark (the file's
// records after the last one kept are cut off its end). Nothing when the list is anything else,
// or the same.
struct FrontAndEnd
{
    qsizetype newer = 0;
    bool gaps = false;
    QList<qsizetype> marked; // indices in the list
};

std::optional<FrontAndEnd> newerInFrontOlderCut(const QList<Email> &emails, const Stored &from)
{
    if (!from.whole())
        return std::nullopt;
    qsizetype newer = 0;
    while (newer < emails.size() && !emails.at(newer).bodiesInFile
           && !from.place(emails.at(newer).id))
        ++newer;
    const qsizetype kept = emails.size() - newer;
    // A file is never cut to no record at all: its array would close after a comma.
    if (kept < 1 || kept > from.count())
        return std::nullopt;
    FrontAndEnd change {newer, false, {}};
    qsizetype next = 0; // the index in the file the next record kept has when none is gone
    for (qsizetype i = newer; i < emails.size(); ++i) {
        const RecordPlace *old = from.place(emails.at(i).id);
        if (!old || old->index < next)
            return std::nullopt;
        change.gaps = change.gaps || old->index != next;
        next = old->index + 1;
        if (old->isRead != emails.at(i).isRead)
            change.marked.append(i);
    }
    if (newer == 0 && kept == from.count() && change.marked.isEmpty())
        return std::nullopt;
    return change;
}

bool writeAllAt(int fd, const QByteArray &bytes, qint64 offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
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
    qsizetype done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, size_t(into.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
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

// Which file a descriptor reads, and its length.
struct Identity
{
    bool regular = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 blockSize = 0;
};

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

} // namespace

struct Stored::File
{
    explicit File(UniqueFd held)
        : fd(std::move(held))
    { }

    UniqueFd fd;
    // Held shared while reading, alone while the file's records move.
    mutable std::shared_mutex moving;
    // How far records put in front have moved everything since the file was opened.
    qint64 shift = 0;
};

Stored::Stored(UniqueFd fd, QHash<QUuid, RecordPlace> places, std::optional<Whole> whole)
    : m_file(std::make_shared<File>(std::move(fd)))
    , m_places(std::move(places))
    , m_whole(whole)
{ }

Stored::Stored(std::shared_ptr<File> file, QHash<QUuid, RecordPlace> places, Whole whole)
    : m_file(std::move(file))
    , m_shiftAt(m_file->shift)
    , m_places(std::move(places))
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
// change makes its sync write the file system's own records too. Nothing when the file is not
// `from`'s whole file any more or cannot be changed so; it may then hold damage, which a write
// of the whole list replaces.
std::shared_ptr<const Stored> Stored::changeInPlace(const QList<Email> &emails, qsizetype newer,
                                                    bool gaps, const QList<qsizetype> &marked,
                                                    const QString &path, const Stored &from,
                                                    UniqueFd *unsynced, bool cutEndLater)
{
    const Stored::Whole whole = *from.whole();
    UniqueFd out(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    Identity mine;
    Identity held;
    if (!out.isValid() || !identify(out.get(), mine) || !identify(from.descriptor(), held)
        || !mine.regular || mine.device != held.device || mine.inode != held.inode
        || mine.size != whole.size)
        return nullptr;

    QHash<QUuid, RecordPlace> places;
    places.reserve(emails.size());
    // A message twice would leave the file's places short of its records.
    QSet<QUuid> newerIds;
    for (qsizetype i = 0; i < newer; ++i)
        newerIds.insert(emails.at(i).id);
    if (newerIds.size() != newer)
        return nullptr;
    // The newer records with the comma after each. Small ones are encoded once, here, and
    // written as they are; large ones are measured first and encoded as they are written, so
    // that a save of large messages never holds a second copy of them all.
    qint64 records = 0;
    QList<qsizetype> sizes;
    QList<MailRecordJson::BodyLengths> bodyLengths;
    sizes.reserve(newer);
    qsizetype bodies = 0;
    for (qsizetype i = 0; i < newer; ++i)
        bodies += emails.at(i).bodyBytes();
    QByteArray encoded; // the small records, each with its comma
    if (bodies < encodedAtOnce) {
        encoded.reserve(bodies + newer * 4096);
        for (qsizetype i = 0; i < newer; ++i) {
            const qsizetype start = encoded.size();
            MailRecordJson::append(encoded, emails.at(i));
            sizes.append(encoded.size() - start);
            encoded.append(',');
        }
        records = encoded.size();
    } else {
        bodyLengths.resize(newer);
        for (qsizetype i = 0; i < newer; ++i) {
            sizes.append(MailRecordJson::encodedSize(emails.at(i), &bodyLengths[i]));
            records += sizes.last() + 1;
        }
    }
    // Records gone from between those kept become blanks, with what separates each from the
    // next record: the array stays whole, and what stood before the first one kept is blanks
    // the newer records may go over.
    const RecordPlace *lastKept = from.place(emails.last().id);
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
    // Where the first record kept stands, and the array's brackets and length, as they move.
    const RecordPlace *firstKept = from.place(emails.at(newer).id);
    qint64 first = from.offsetNow(*firstKept);
    qint64 arrayStart = whole.arrayStart;
    qint64 arrayEnd = whole.arrayEnd;
    qint64 size = whole.size;
    // Where the newer records go, and what is written before them: from the start of the file
    // when room is made, only the records otherwise.
    qint64 writeFrom = first - records;
    if (newer > 0 && records > first - arrayStart - 1) {
        // Room for the saves to come too, in proportion to this one: a stream of small messages
        // makes room now and then, large ones need none beyond their own.
        constexpr qint64 spareBlanks = 1024 * 1024;
        const qint64 spare = records >= spareBlanks / 4 ? 0 : qMin(spareBlanks, 16 * records);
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
        // Moving the blocks dropped what the system held of the file. The block the records end
        // in and the file's end, where the saves until the next room is made cut off the oldest
        // records, are written in part: each would be read from the disk first, one save
        // waiting for it each time. They are read now, in the background.
        ::posix_fadvise(out.get(), first / block * block, block, POSIX_FADV_WILLNEED);
        const qint64 cutAhead = qMin(arrayEnd - first, room);
        ::posix_fadvise(out.get(), arrayEnd - cutAhead, size - (arrayEnd - cutAhead),
                        POSIX_FADV_WILLNEED);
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
    }
    if (!encoded.isEmpty()) {
        qint64 at = written + batch.size();
        for (qsizetype i = 0; i < newer; ++i) {
            const Email &email = emails.at(i);
            places.insert(email.id, {at, sizes.at(i), email.isRead, places.size()});
            at += sizes.at(i) + 1;
        }
        batch.append(encoded);
    } else {
        for (qsizetype i = 0; i < newer; ++i) {
            const Email &email = emails.at(i);
            const qsizetype start = batch.size();
            MailRecordJson::append(batch, email, &bodyLengths.at(i));
            if (batch.size() - start != sizes.at(i))
                return nullptr;
            places.insert(email.id, {written + start, sizes.at(i), email.isRead, places.size()});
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
    const qint64 end = lastKept->index < from.count() - 1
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

    for (qsizetype i = newer; i < emails.size(); ++i) {
        const Email &email = emails.at(i);
        const RecordPlace *old = from.place(email.id);
        places.insert(email.id, {from.offsetNow(*old), old->length, email.isRead, i});
    }
    if (unsynced)
        *unsynced = std::move(out);
    return std::shared_ptr<const Stored>(
        new Stored(from.m_file, std::move(places), {arrayStart, arrayEnd, size}));
}

bool Stored::holdsCutRecords() const
{
    return m_whole && m_whole->size - m_whole->arrayEnd - 1 > trailingBlanks;
}

std::shared_ptr<const Stored> Stored::cutEnd(const Stored &from, const QString &path,
                                             const std::function<bool()> &stop)
{
    if (!from.holdsCutRecords())
        return nullptr;
    const Stored::Whole whole = *from.whole();
    UniqueFd out(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    Identity mine;
    Identity held;
    if (!out.isValid() || !identify(out.get(), mine) || !identify(from.descriptor(), held)
        || !mine.regular || mine.device != held.device || mine.inode != held.inode
        || mine.size != whole.size)
        return nullptr;
    // Freeing the blocks takes a while: a sender that comes meanwhile waits for one stretch.
    constexpr qint64 stretch = 8 * 1024 * 1024;
    qint64 size = whole.size;
    while (size > whole.arrayEnd + 1) {
        const qint64 to = std::max(whole.arrayEnd + 1, size - stretch);
        if (::ftruncate(out.get(), to) != 0)
            return nullptr;
        size = to;
        if (size > whole.arrayEnd + 1 && stop())
            break;
    }
    if (::fdatasync(out.get()) != 0)
        return nullptr;
    // The same places, as they stand now.
    const qint64 moved = from.m_file->shift - from.m_shiftAt;
    QHash<QUuid, RecordPlace> places = from.m_places;
    for (RecordPlace &place : places)
        place.offset += moved;
    return std::shared_ptr<const Stored>(
        new Stored(from.m_file, std::move(places), {whole.arrayStart, whole.arrayEnd, size}));
}

void syncFolder(const QString &folder)
{
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid())
        ::fsync(fd.get());
}

bool holds(const QList<Email> &emails, const Stored &file)
{
    if (!file.whole() || emails.size() != file.count())
        return false;
    for (qsizetype i = 0; i < emails.size(); ++i) {
        const RecordPlace *place = file.place(emails.at(i).id);
        if (!place || place->index != i || place->isRead != emails.at(i).isRead)
            return false;
    }
    return true;
}

WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon, const Stored *from,
                  std::shared_ptr<const Stored> *written, QString *failure, UniqueFd *unsynced,
                  bool cutEndLater)
{
    // Why the write failed, for the log of the caller.
    const auto failed = [failure](const QString &why) {
        if (failure)
            *failure = why;
        return WriteResult::failed;
    };
    if (const std::optional<FrontAndEnd> change
        = from ? newerInFrontOlderCut(emails, *from) : std::nullopt) {
        if (abandon && abandon())
            return WriteResult::abandoned;
        if (std::shared_ptr<const Stored> grown
            = Stored::changeInPlace(emails, change->newer, change->gaps, change->marked, file,
                                    *from, unsynced, cutEndLater)) {
            if (written)
                *written = std::move(grown);
            return WriteResult::written;
        }
        // Anything that went wrong there is mended by writing the file anew.
    }

    QDir().mkpath(folder);
    QFile::setPermissions(folder, folderMode);
    QSaveFile out(file);
    // Unbuffered: records copied from the old file go to the descriptor between the batches.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(out.errorString());
    // Before the first byte: the temporary file never holds mail others may read.
    out.setPermissions(fileMode);

    // Records go out in batches of about a megabyte: few write calls, and
    // little held at once.
    constexpr qsizetype batchBytes = 1024 * 1024;
    QByteArray batch;
    batch.reserve(batchBytes);
    batch.append('[');
    qint64 flushed = 0; // what went to the file before the batch
    QHash<QUuid, RecordPlace> places;
    places.reserve(emails.size());
    const auto note = [&](const Email &email, qint64 offset, qint64 length) {
        if (!places.contains(email.id))
            places.insert(email.id, {offset, length, email.isRead, places.size()});
    };
    const auto flush = [&] {
        if (!writeAll(out, batch)) {
            failed(out.errorString());
            return false;
        }
        flushed += batch.size();
        batch.resize(0); // keeps the room for the next batch
        return true;
    };
    for (qsizetype i = 0; i < emails.size(); ++i) {
        if (abandon && abandon()) {
            out.cancelWriting();
            return WriteResult::abandoned;
        }
        if (i > 0)
            batch.append(',');
        const Email &email = emails.at(i);
        if (!email.bodiesInFile) {
            const qsizetype start = batch.size();
            MailRecordJson::append(batch, email);
            note(email, flushed + start, batch.size() - start);
        } else {
            const RecordPlace *first = from ? from->place(email.id) : nullptr;
            if (!first) {
                out.cancelWriting();
                return failed(QStringLiteral("a message's bodies are missing from the file"));
            }
            if (first->isRead != email.isRead) {
                // The one field that changes: this record is written anew.
                std::optional<Email> whole = from->record(email.id);
                if (!whole) {
                    out.cancelWriting();
                    return failed(QStringLiteral("a message could not be read back"));
                }
                whole->isRead = email.isRead;
                const qsizetype start = batch.size();
                MailRecordJson::append(batch, *whole);
                note(email, flushed + start, batch.size() - start);
            } else {
                // Unchanged records that follow each other in the old file are copied in one
                // stretch, with what stood between them.
                qsizetype last = i;
                const RecordPlace *lastPlace = first;
                while (last + 1 < emails.size()) {
                    const Email &next = emails.at(last + 1);
                    const RecordPlace *nextPlace
                        = next.bodiesInFile ? from->place(next.id) : nullptr;
                    if (!nextPlace || nextPlace->index != lastPlace->index + 1
                        || nextPlace->isRead != next.isRead || places.contains(next.id))
                        break;
                    ++last;
                    lastPlace = nextPlace;
                }
                if (!flush()) {
                    out.cancelWriting();
                    return WriteResult::failed;
                }
                const qint64 length = lastPlace->offset + lastPlace->length - first->offset;
                if (!copyRange(from->descriptor(), from->offsetNow(*first), length,
                               int(out.handle()))) {
                    const QString why = qt_error_string(errno);
                    out.cancelWriting();
                    return failed(why);
                }
                for (qsizetype k = i; k <= last; ++k) {
                    const RecordPlace *old = from->place(emails.at(k).id);
                    note(emails.at(k), flushed + (old->offset - first->offset), old->length);
                }
                flushed += length;
                i = last;
            }
        }
        if (batch.size() >= batchBytes && !flush()) {
            out.cancelWriting();
            return WriteResult::failed;
        }
    }
    batch.append(']');
    if (!flush()) {
        out.cancelWriting();
        return WriteResult::failed;
    }
    // Opened before the file takes its name, so that it is this file whatever comes after.
    UniqueFd reader;
    if (written) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.handle());
        reader.reset(::open(self.constData(), O_RDONLY | O_CLOEXEC));
    }
    // The file's bytes are synced before it takes the name; the name too before the write counts
    // as done, since a sender's message may be waiting for it.
    if (!out.commit())
        return failed(out.errorString());
    syncFolder(folder);
    // A list naming a message twice is not what the file's places say, record for record.
    std::optional<Stored::Whole> whole;
    if (places.size() == emails.size())
        whole = Stored::Whole {0, flushed - 1, flushed};
    if (written)
        *written = reader.isValid()
            ? std::make_shared<const Stored>(std::move(reader), std::move(places), whole)
            : nullptr;
    return WriteResult::written;
}

} // namespace MailFile
