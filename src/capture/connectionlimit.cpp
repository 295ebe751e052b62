// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/connectionlimit.h"

#include "platform/descriptorlimit.h"

#include <algorithm>

namespace ConnectionLimit {

// Turns a descriptor limit into a cap: 1024 gives (1024 - 256) / 4 = 192, clamped in 64 bits
// before narrowing to int.
int perListener(qint64 descriptorLimit)
{
    const qint64 share = (descriptorLimit - reserve) / 4;
    return int(std::clamp<qint64>(share, minimum, maximum));
}

int perListener()
{
    return perListener(DescriptorLimit::raiseToHardLimit());
}

} // namespace ConnectionLimit
