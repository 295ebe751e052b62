// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// As root, a test process can have a mount table of its own: what it mounts there changes what
// this process sees of the system's files (a certificate store, a configuration folder) and
// nothing any other process sees, and it goes away with the process.
namespace PrivateMount {

// Moves this process into a mount table of its own. Call first in main(), before any thread
// starts: threads started earlier keep the system's table. False where that is not allowed.
bool enter();
// Shows `folder` at `target` (an existing folder) to this process; false when refused.
bool bindOver(const QString &folder, const QString &target);
// Mounts an empty file system of `bytes` at `target` (an existing folder), which fills as a small
// disk does; false when refused.
bool smallDisk(const QString &target, qint64 bytes);

} // namespace PrivateMount
