// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"

#include <QList>
#include <QString>

#include <functional>

class QIODevice;

// The mail file (mail/mail.db): one JSON array of mail records, newest first.
// Both directions work one record at a time, so that neither a save nor a load
// ever holds the whole document in memory besides the list itself; a file of
// a few hundred large messages would otherwise cost several times its size.
namespace MailFile {

enum class WriteResult { written, failed, abandoned };

// Writes the list as the file atomically (a reader sees the old or the new
// file, never a mix), owner-only, creating the folder owner-only first.
// `abandon` is asked between records; when it says yes the write stops and
// the old file stays.
WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon = {});

struct LoadResult
{
    QList<Email> emails; // in file order, at most `limit`
    // Something of the file could not be read: it is not an array, a record
    // is malformed, or the file ends early or goes on after the array.
    bool damaged = false;
    // Records that were skipped as unreadable.
    int skipped = 0;
};

// Reads the file, keeping every record that reads, up to `limit`; a missing
// or empty file gives an empty, undamaged result. `abandon` is asked between
// records. Records past the limit are not examined.
LoadResult read(const QString &file, qsizetype limit, const std::function<bool()> &abandon = {});
// The same from an open device.
LoadResult read(QIODevice &device, qsizetype limit, const std::function<bool()> &abandon = {});

} // namespace MailFile
