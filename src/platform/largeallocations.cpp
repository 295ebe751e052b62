// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/largeallocations.h"

#include <malloc.h>

namespace LargeAllocations {

void returnToTheSystem()
{
    // Setting the threshold at all keeps the C library from moving it.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

} // namespace LargeAllocations
