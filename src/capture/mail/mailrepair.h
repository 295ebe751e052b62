// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The repair of a mail file that could not be read in full, kept on the disk until it ends. The
// damaged file is moved aside, where the user finds it and the repair reads it, and a small
// journal beside the mail file names it; meanwhile the mail file holds only the messages saved
// since, which are newer than all it gave. The repair writes them and what the damaged file gave
// into a clean file, which takes the mail file's place, and the journal goes. A repair cut short
// is taken up at the next load from the journal: no recovered message is lost by a crash, and
// none comes twice (a message is known by its id).
namespace MailRepair {

// The damaged file of a repair under way, its path; empty when there is none. A journal that
// names a file gone (the move never happened, or the user removed the file) is dropped.
QString underWay(const QString &dbPath);

// Whether a load has anything to read: the mail file, or a repair under way without it.
bool anythingToLoad(const QString &dbPath);

// Moves the damaged mail file aside (<file>.corrupt-<time>), copying it when it cannot be moved,
// after the journal names it: the path of the file set aside, or empty when that failed (there
// is no repair under way then).
QString begin(const QString &dbPath);

// Where the repair writes the clean file before it takes the mail file's place.
QString cleanFilePath(const QString &dbPath);

// The clean file, which holds everything, takes the mail file's place and the repair ends; false
// when it could not (the repair stays under way).
bool finish(const QString &dbPath);

} // namespace MailRepair
