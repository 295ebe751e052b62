// SPDX-License-Identifier: GPL-3.0-or-later
// The writing half of the mail file: the whole list written anew, or handed to the file held
// open when only its front, its end or its marks change (mailfilestored.cpp).
#include "capture/mail/mailfile.h"

#include "capture/mail/mailrecordjson.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace MailFile {

namespace {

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
    // A file is never cut to no record at all: its array would close after a comma. One that
    // holds none takes the newer records in front of its closing bracket.
    if (kept > from.count() || (kept < 1 && (from.count() > 0 || newer == 0)))
        return std::nullopt;
    FrontAndEnd change {newer, false, {}};
    // Most often the records kept are the file's first ones, in its order.
    if (const QList<Stored::Listed> &order = from.inOrder(); order.size() == from.count()) {
        bool asInFile = true;
        for (qsizetype j = 0; asInFile && j < kept; ++j) {
            const Email &email = emails.at(newer + j);
            asInFile = email.id == order.at(j).id;
            if (email.isRead != order.at(j).isRead)
                change.marked.append(newer + j);
        }
        if (asInFile) {
            if (newer == 0 && kept == from.count() && change.marked.isEmpty())
                return std::nullopt;
            return change;
        }
        change.marked.clear();
    }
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

} // namespace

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
                  bool cutEndLater, const EncodedRecords *encoded)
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
                                    *from, unsynced, cutEndLater, encoded)) {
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
