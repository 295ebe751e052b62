// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <thread>

// Memory made present by one thread before another writes it. The first write to each page of
// new memory is a page fault, a few microseconds each on a virtual machine; one call makes a
// whole range present in the kernel. The desktop's start uses it for the heap it fills and the
// memory its first frame is drawn into, some 1,000 faults fewer on the way to that frame.
namespace MemoryPages {

// Makes the pages of [begin, begin + size) present as if written; their contents stay as they
// are. Where the range is not mapped, or the kernel predates the call (Linux 5.14), nothing
// happens and the pages fault as before.
void makePresent(const void *begin, std::size_t size);

// What reserveStartHeap() grows the heap by: more than the 2 MiB the desktop's start fills.
inline constexpr std::size_t startHeapSize = 4u << 20;

// Grows the heap by startHeapSize now and returns the thread that makes the new pages present.
// The heap then keeps that much free at its top until releaseStartHeap(). The thread is joined
// when it goes out of scope; nothing else waits for it.
std::jthread reserveStartHeap();

// The C library's own padding again (128 KiB): what the start left free at the top of the heap
// goes back to the system as the heap is next trimmed.
void releaseStartHeap();

} // namespace MemoryPages
