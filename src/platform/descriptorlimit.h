// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The process's limit on open descriptors. A desktop session starts programs
// with a soft limit of 1,024 while allowing far more; every loopback listener
// holds one descriptor per connection, and a process that runs out cannot even
// start a thread, so the application takes what the system allows.
namespace DescriptorLimit {

// Raises the soft limit to the hard limit (to the kernel's ceiling when the hard
// limit is unlimited). Cheap and harmless to call again. Returns the soft limit
// in force afterwards.
qint64 raiseToHardLimit();

// The soft limit now; a very large number when there is none.
qint64 current();

} // namespace DescriptorLimit
