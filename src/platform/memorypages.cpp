// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memorypages.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older headers lack the name
#endif

namespace MemoryPages {

void makePresent(const void *begin, std::size_t size)
{
    if (!begin || size == 0)
        return;
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(pageSize - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(begin) + size;
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}

std::jthread reserveStartHeap()
{
    // The next growth of the heap adds the padding, and so does every later one until released.
    ::mallopt(M_TOP_PAD, int(startHeapSize));
    // Blocks taken until the heap grows (once, unless its top was nearly full), then given back:
    // they stay in the heap as the free space at its top. Each is below the size that gets pages
    // of its own (LargeAllocations).
    const auto start = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    std::vector<void *> blocks;
    while (reinterpret_cast<std::uintptr_t>(::sbrk(0)) == start && blocks.size() < 40)
        blocks.push_back(std::malloc(100 * 1024));
    for (void *block : blocks)
        std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (end <= start)
        return {}; // the heap could not grow; the allocator goes on without the padding
    return std::jthread([start, end] {
        makePresent(reinterpret_cast<const void *>(start), std::size_t(end - start));
    });
}

void releaseStartHeap()
{
    ::mallopt(M_TOP_PAD, 128 * 1024);
}

} // namespace MemoryPages
