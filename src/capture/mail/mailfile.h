// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/mail/mailrecordjson.h"
#include "core/uniquefd.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// The mail file (mail/mail.db): one JSON array of mail records, newest first.
// Both directions work one record at a time, so that neither a save nor a load
// ever holds the whole document in memory besides the list itself; a file of
// a few hundred large messages would otherwise cost several times its size.
namespace MailFile {

// Caught mail holds reset links and one-time codes: the file and its folder are the owner's alone.
inline constexpr QFile::Permissions fileMode = QFile::ReadOwner | QFile::WriteOwner;
inline constexpr QFile::Permissions folderMode
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

enum class WriteResult { written, failed, abandoned };
class Stored;
// What was made of a message's record before its save, on its sender's thread: a small one
// encoded, or the escaped lengths of a large one's bodies. Made from the very message given with
// it: the lengths are trusted as the room its bodies are written into.
struct Encoded
{
    QByteArray record;
    MailRecordJson::BodyLengths lengths;
};
// By the id of their message.
using EncodedRecords = QHash<QUuid, Encoded>;
WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon, const Stored *from,
                  std::shared_ptr<const Stored> *written, QString *failure, UniqueFd *unsynced,
                  bool cutEndLater, const EncodedRecords *encoded);

// Where a record lies in a mail file, and the one field of it that can change.
struct RecordPlace
{
    qint64 offset = 0;
    qint64 length = 0;
    bool isRead = false;
    // Its position among the records of the file, to find neighbours.
    qsizetype index = 0;
};

// A mail file held open, and where its records lie: the bodies a list leaves in the file are
// read from here, on any thread. A save either replaces the file by its name, leaving these
// bytes alone, or puts newer records in front of them in the same file, moving them by a
// known distance that every holder of the file follows; so what was read from here stays
// right until a newer one takes its place.
class Stored
{
public:
    // What a file read or written whole holds besides its records: where its array opens and
    // closes, and its length. Only such a file can take newer records in front of its own.
    struct Whole
    {
        qint64 arrayStart = 0;
        qint64 arrayEnd = 0;
        qint64 size = 0;
    };

    Stored(UniqueFd fd, QHash<QUuid, RecordPlace> places, std::optional<Whole> whole = {});

    const RecordPlace *place(const QUuid &id) const;
    // The bytes of the record, into a buffer the caller may keep: a search reads hundreds of
    // large records, and mapping fresh memory for each would have its threads queue on the
    // process's memory map. False when they cannot be read.
    bool read(const RecordPlace &place, QByteArray &into) const;
    // The whole record, bodies included; nothing when it cannot be read or is not that message.
    std::optional<Email> record(const QUuid &id) const;
    int descriptor() const;
    // Where the record starts in the file now; only the writing thread may ask.
    qint64 offsetNow(const RecordPlace &place) const;
    const std::optional<Whole> &whole() const { return m_whole; }
    // Records dropped from the file's end lie after its array's closing bracket, to be cut off.
    bool holdsCutRecords() const;
    // The file cut after its array's closing bracket, from its end a stretch at a time until
    // `stop` says so, and synced; nothing when it is not `from`'s any more or cannot be cut.
    // Only the writing thread may call it.
    static std::shared_ptr<const Stored> cutEnd(const Stored &from, const QString &path,
                                                const std::function<bool()> &stop);
    // The blanks between the array's bracket and its first record, which newer records go over.
    // Only the writing thread may ask.
    qint64 roomInFront() const;
    // The file with `bytes` of blanks in front of its first record, made at its start a stretch
    // at a time until `stop` says so, each synced: the saves of the next messages write only
    // their records. A stretch the disk has no room for is taken back, and what was made before
    // it is kept. Nothing when it has them already, when it is not `from`'s any more or no room
    // could be made; after a failure of the disk part way the file is not `from`'s. Only the
    // writing thread may call it.
    static std::shared_ptr<const Stored> makeRoom(const Stored &from, const QString &path,
                                                  qint64 bytes, const std::function<bool()> &stop);
    qsizetype count() const { return m_places.size(); }
    // A record's message and read mark.
    struct Listed
    {
        QUuid id;
        bool isRead = false;
    };
    // The records in the file's order: a list that only puts newer records in front of them is
    // told from the file without looking each one up.
    const QList<Listed> &inOrder() const { return m_order; }

    // The file itself, shared by every Stored that reads it, with how far newer records put in
    // front have moved what was there.
    struct File;

private:
    friend WriteResult write(const QList<Email> &, const QString &, const QString &,
                             const std::function<bool()> &, const Stored *,
                             std::shared_ptr<const Stored> *, QString *, UniqueFd *, bool,
                             const EncodedRecords *);
    Stored(std::shared_ptr<File> file, QHash<QUuid, RecordPlace> places, QList<Listed> order,
           Whole whole);
    // The places as they stand in the file now, for a Stored noted now; only the writing thread
    // may ask.
    QHash<QUuid, RecordPlace> placesNow() const;
    static std::shared_ptr<const Stored> changeInPlace(const QList<Email> &emails, qsizetype newer,
                                                       bool gaps, const QList<qsizetype> &marked,
                                                       const QString &path, const Stored &from,
                                                       UniqueFd *unsynced, bool cutEndLater,
                                                       const EncodedRecords *encoded);

    std::shared_ptr<File> m_file;
    // The file's shift when these places were noted.
    qint64 m_shiftAt = 0;
    QHash<QUuid, RecordPlace> m_places;
    QList<Listed> m_order;
    std::optional<Whole> m_whole;
};

// Writes the list as the file atomically (a reader sees the old or the new
// file, never a mix), owner-only, creating the folder owner-only first.
// When the list is `from`'s records with newer ones in front, some of them
// gone or read marks changed, and `from` is the whole file still standing at
// that name, only the newer records are written, in front of the others in the
// same file (over blanks kept there for them), records gone become blanks (the
// array is closed after the last one kept), and a changed mark is written over
// the old one in its record: a crash part way leaves every other record
// readable, after some damage where it was writing.
// `abandon` is asked between records; when it says yes the write stops and
// the old file stays. Records whose bodies are left in a file are copied
// from `from`, the file they lie in; without it, or when it lacks one, the
// write fails and the old file stays. `written`, when given, receives the
// new file held open; `failure` why a failed write failed.
// With `unsynced`, a change made in place is not synced: the file's descriptor is handed over
// instead, and what was written is on the disk only once fdatasync() on it succeeds. Meanwhile
// the next write may go in front of it. A file written anew is always synced (the descriptor
// stays empty).
// With `cutEndLater`, which only a list of as many records as a load reads may ask, a change in
// place that drops more than a few of the oldest records closes the array before them and
// leaves them in the file, past what a load reads, for Stored::cutEnd() to cut off when no one
// waits: freeing the file's blocks can take longer than the save itself.
// `encoded` may hold the records of some of the newer messages, as MailRecordJson::append()
// writes them (a sender's thread encodes its small message as it arrives), or the lengths of
// their bodies (a large one's are measured there): a change in place writes those records as
// they are, and counts no body it has the length of.
WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon = {}, const Stored *from = nullptr,
                  std::shared_ptr<const Stored> *written = nullptr, QString *failure = nullptr,
                  UniqueFd *unsynced = nullptr, bool cutEndLater = false,
                  const EncodedRecords *encoded = nullptr);

// The folder's entries (a file just renamed into it, or removed) reach the disk.
void syncFolder(const QString &folder);

// Whether the file is the list, record for record: a write of it would change nothing.
bool holds(const QList<Email> &emails, const Stored &file);

struct LoadResult
{
    QList<Email> emails; // in file order, at most `limit`
    // Something of the file could not be read: it is not an array, a record
    // is malformed, or the file ends early or goes on after the array.
    bool damaged = false;
    // Records that were skipped as unreadable.
    int skipped = 0;
    // Where in the file each record dropped as unreadable lay, and its length in bytes (with
    // what separated it from the next); more than one record when the damage took the starts of
    // those after it.
    struct Dropped
    {
        qint64 offset = 0;
        qint64 length = 0;
        int records = 1;
        bool operator==(const Dropped &) const = default;
    };
    QList<Dropped> dropped;
    // The file held open with where its records lie, for those read before any damage (the
    // records found after damage are not placed, and keep their bodies).
    std::shared_ptr<const Stored> stored;
};

// Reads the file, keeping every record that reads, up to `limit`; a missing
// or empty file gives an empty, undamaged result. `abandon` is asked between
// records. Records past the limit are not examined. A placed record whose
// bodies come to more than `keepBodiesUpTo` bytes is listed without them.
LoadResult read(const QString &file, qsizetype limit, const std::function<bool()> &abandon = {},
                qsizetype keepBodiesUpTo = -1);
// The same from an open device; nothing is placed.
LoadResult read(QIODevice &device, qsizetype limit, const std::function<bool()> &abandon = {});

} // namespace MailFile
