// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// How many connections one loopback listener keeps open at once. Any local
// program can open connections faster than they time out, and each one costs
// a descriptor; with three listeners in the process a quarter of the
// descriptors each, after a reserve for everything else, keeps the application
// itself able to open files, pipes and threads.
namespace ConnectionLimit {

inline constexpr int minimum = 16;
inline constexpr int maximum = 4096;
inline constexpr qint64 reserve = 256;

// The cap for a process whose descriptor limit is `descriptorLimit`.
int perListener(qint64 descriptorLimit);
// Raises the process's descriptor limit as far as allowed, then gives the cap
// for it.
int perListener();

} // namespace ConnectionLimit
