// SPDX-License-Identifier: GPL-3.0-or-later
// The mail file tidied while no sender waits: the records the saves of senders left after its
// end cut off, and room made in front of its first record for the saves to come.
#include "capture/mail/mailfileinplace.h"

#include <mutex>

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

namespace MailFile {

using namespace InPlace;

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
    Identity mine;
    const UniqueFd out = openToChange(path, from, mine);
    if (!out.isValid())
        return nullptr;
    // Freeing the blocks takes a while: a sender that comes meanwhile waits for one stretch.
    // What a stop leaves is more than the blanks a bracket may have after it, so that the file
    // still holds cut records, and the rest is cut later.
    constexpr qint64 stretch = 8 * 1024 * 1024;
    qint64 size = whole.size;
    while (size > whole.arrayEnd + 1) {
        qint64 to = size - stretch;
        if (to - whole.arrayEnd - 1 <= trailingBlanks)
            to = whole.arrayEnd + 1;
        if (::ftruncate(out.get(), to) != 0)
            return nullptr;
        size = to;
        if (size > whole.arrayEnd + 1 && stop())
            break;
    }
    if (::fdatasync(out.get()) != 0)
        return nullptr;
    return std::shared_ptr<const Stored>(new Stored(from.m_file, from.placesNow(), from.m_order,
                                                    {whole.arrayStart, whole.arrayEnd, size}));
}

qint64 Stored::roomInFront() const
{
    if (!m_whole)
        return 0;
    if (m_places.isEmpty())
        return m_whole->arrayEnd - m_whole->arrayStart - 1;
    if (m_order.isEmpty())
        return 0;
    const RecordPlace *first = place(m_order.first().id);
    return first ? offsetNow(*first) - m_whole->arrayStart - 1 : 0;
}

std::shared_ptr<const Stored> Stored::makeRoom(const Stored &from, const QString &path,
                                               qint64 bytes, const std::function<bool()> &stop)
{
    Identity mine;
    const UniqueFd out
        = bytes > from.roomInFront() && (!from.m_order.isEmpty() || from.m_places.isEmpty())
        ? openToChange(path, from, mine)
        : UniqueFd();
    if (!out.isValid())
        return nullptr;
    const Stored::Whole whole = *from.whole();
    const qint64 block = mine.blockSize > 0 ? mine.blockSize : 4096;
    // A stretch at a time, each synced: a sender that comes meanwhile waits for one.
    constexpr qint64 stretch = 8 * 1024 * 1024;
    constexpr qsizetype blanksAtOnce = 1024 * 1024;
    qint64 arrayStart = whole.arrayStart;
    qint64 made = 0;
    QByteArray blanks;
    for (qint64 wanted = bytes - from.roomInFront(); made < wanted;) {
        const qint64 room = (qMin(stretch, wanted - made) + block - 1) / block * block;
        {
            std::unique_lock moving(from.m_file->moving);
            if (::fallocate(out.get(), FALLOC_FL_INSERT_RANGE, 0, room) != 0)
                return nullptr;
            from.m_file->shift += room;
        }
        // Blanks over the room, then the bracket at its start and a blank over the old one: a
        // load reads blanks before the old bracket however little of them reached the file, and
        // a kill tears the array only between those last two bytes.
        const qint64 oldBracket = room + arrayStart;
        blanks.fill(' ', qsizetype(qMin<qint64>(blanksAtOnce, oldBracket)));
        bool blanked = true;
        for (qint64 at = 1; blanked && at < oldBracket; at += blanks.size()) {
            blanks.resize(qsizetype(qMin<qint64>(blanks.size(), oldBracket - at)));
            blanked = writeAllAt(out.get(), blanks, at);
        }
        if (!blanked || !writeAllAt(out.get(), QByteArrayLiteral("["), 0)) {
            // No room for the blanks (a full disk): the room goes again, and the file is as it
            // was, so that the saves of the next messages still go over the blanks it has.
            std::unique_lock moving(from.m_file->moving);
            if (::fallocate(out.get(), FALLOC_FL_COLLAPSE_RANGE, 0, room) != 0)
                return nullptr;
            from.m_file->shift -= room;
            break;
        }
        // A failure from here on leaves a file that is not `from`'s, which the next save writes
        // anew.
        if (!writeAllAt(out.get(), QByteArrayLiteral(" "), oldBracket)
            || ::fdatasync(out.get()) != 0)
            return nullptr;
        arrayStart = 0;
        made += room;
        if (made < wanted && stop())
            break;
    }
    if (made == 0)
        return nullptr;
    std::shared_ptr<const Stored> room(new Stored(from.m_file, from.placesNow(), from.m_order,
                                                  {0, whole.arrayEnd + made, whole.size + made}));
    readAheadAfterRoom(out.get(), from, whole.arrayEnd + made, block, room->roomInFront());
    return room;
}

} // namespace MailFile
