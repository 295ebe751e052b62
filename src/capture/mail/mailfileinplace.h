// SPDX-License-Identifier: GPL-3.0-or-later
// What the changes of the mail file where it lies share: the file held open, the file a path
// names opened to be changed when it is still that one, and writes at an offset.
#pragma once

#include "capture/mail/mailfile.h"

#include <shared_mutex>

namespace MailFile {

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

namespace InPlace {

// Blanks after the array's closing bracket are kept up to this many bytes; past it the file is
// cut after the bracket.
inline constexpr qint64 trailingBlanks = 1024 * 1024;

// Which file a descriptor reads, and its length.
struct Identity
{
    bool regular = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 blockSize = 0;
};

// The whole file `from` reads, opened to be changed at `path`, as `from` knows it: nothing when
// another file took its name or something else changed it.
UniqueFd openToChange(const QString &path, const Stored &from, Identity &mine);

// Writes all of `bytes` at `offset`; false on an error.
bool writeAllAt(int fd, const QByteArray &bytes, qint64 offset);

// After room was made at the start of the file, the blocks of `stored`'s records that the next
// saves write only in part are read back in the background. `arrayEnd` is where its array closes.
// `roomLeft` is the room in front once the save that made it has written its `newer` records:
// the saves until room is made again can only cut off as many of the oldest records as they
// add, and no more than that room holds of records come (the next room reads back its own).
void readAheadAfterRoom(int fd, const Stored &stored, qint64 arrayEnd, qint64 block,
                        qint64 roomLeft, qsizetype newer = 0);

} // namespace InPlace

} // namespace MailFile
