// SPDX-License-Identifier: GPL-3.0-or-later
// The writing half of the mail file, and the file held open for the bodies left in it.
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
            const ssize_t got = ::pread(from, buffer.data(), size_t(qMin<qint64>(length, buffer.size())), in);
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


} // namespace

Stored::Stored(UniqueFd fd, QHash<QUuid, RecordPlace> places)
    : m_fd(std::move(fd))
    , m_places(std::move(places))
{ }

const RecordPlace *Stored::place(const QUuid &id) const
{
    const auto it = m_places.constFind(id);
    return it == m_places.cend() ? nullptr : &*it;
}

bool Stored::read(const RecordPlace &place, QByteArray &into) const
{
    into.resize(place.length); // keeps the room of a larger record read before
    qint64 done = 0;
    while (done < place.length) {
        const ssize_t n = ::pread(m_fd.get(), into.data() + done, size_t(place.length - done),
                                  place.offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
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

WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon, const Stored *from,
                  std::shared_ptr<const Stored> *written)
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, folderMode);
    QSaveFile out(file);
    // Unbuffered: records copied from the old file go to the descriptor between the batches.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return WriteResult::failed;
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
        if (!writeAll(out, batch))
            return false;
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
                return WriteResult::failed;
            }
            if (first->isRead != email.isRead) {
                // The one field that changes: this record is written anew.
                std::optional<Email> whole = from->record(email.id);
                if (!whole) {
                    out.cancelWriting();
                    return WriteResult::failed;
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
                if (!copyRange(from->descriptor(), first->offset, length, int(out.handle()))) {
                    out.cancelWriting();
                    return WriteResult::failed;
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
    if (!out.commit())
        return WriteResult::failed;
    if (written)
        *written = reader.isValid()
            ? std::make_shared<const Stored>(std::move(reader), std::move(places))
            : nullptr;
    return WriteResult::written;
}

} // namespace MailFile
