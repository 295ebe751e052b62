// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// One mail record in the mail file's JSON form, written and read directly
// between the record and the bytes. A caught message may carry tens of
// megabytes of text; going through QJsonDocument copies it several times and
// reads escaped text slowly, which made saving and loading a full mailbox take
// minutes.
namespace MailRecordJson {

// The escaped lengths of a record's bodies, as encodedSize() finds them: a save that makes room
// for a record from its size need not count its bodies again to write them.
struct BodyLengths
{
    qsizetype body = -1;
    qsizetype htmlBody = -1;
};

// Appends the record, compact, with its keys in the order QJsonDocument
// writes them and its numbers and strings written as QJsonDocument writes
// them, so that a file reads the same whichever wrote it. `lengths`, when
// given, are encodedSize()'s of this very record.
void append(QByteArray &out, const Email &email, const BodyLengths *lengths = nullptr);
QByteArray encode(const Email &email);
// The number of bytes append() writes for the record, found without writing its bodies.
qsizetype encodedSize(const Email &email, BodyLengths *lengths = nullptr);
// The escaped lengths of the record's bodies, which may be found on another thread than the one
// that writes the record.
BodyLengths measureBodies(const Email &email);
// The same size from the bodies' lengths found already: only the rest of the record is counted.
qsizetype encodedSize(const Email &email, const BodyLengths &lengths);

// The record in `json`, which must hold one JSON object and nothing else; the
// same records as Email::fromJson accepts (unknown keys are passed over), with
// the leniency of QJsonDocument's reader (an unknown escape standing for its
// character), but none for a raw control character in a string: the writer
// escapes every one, so such a byte is damage. Nothing for text that is not
// JSON or not such a record.
std::optional<Email> decode(QByteArrayView json);

// The same record as the list holds it when its bodies come to more than `keepBodiesUpTo` bytes
// of UTF-8 (Email::withoutBodies): large bodies are checked but only their start is read. The
// bodies are kept when they are no larger, or when that cannot be told from their size.
std::optional<Email> decodeListed(QByteArrayView json, qsizetype keepBodiesUpTo);

// The plain and HTML bodies of a record, read without decoding the rest of it; nothing when
// `json` is not a record object that has a body.
struct Bodies
{
    QString body;
    std::optional<QString> htmlBody;
};
std::optional<Bodies> decodeBodies(QByteArrayView json);

// The record at the very start of `bytes`, which may go on after it: the record and the number
// of bytes it takes, or, when there is none, whether the bytes end before it could have.
struct Leading
{
    std::optional<Email> email;
    qsizetype length = 0;
    bool needsMore = false;
};
Leading decodeLeading(QByteArrayView bytes);

} // namespace MailRecordJson
