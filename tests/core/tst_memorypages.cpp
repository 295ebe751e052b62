// SPDX-License-Identifier: GPL-3.0-or-later
// Memory made present ahead of its use: the pages are in memory before anything touches them,
// their contents untouched, and the start's heap reserve goes back once released.
#include "platform/memorypages.h"

#include <QtTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

class TstMemoryPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rangeIsPresentWithItsContents();
    void startHeapIsPresentUntilReleased();
};

namespace {

const std::size_t pageSize = std::size_t(::sysconf(_SC_PAGESIZE));

// How many pages of [from, to) are in memory; `from` is page-aligned.
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to)
{
    std::vector<unsigned char> present((to - from + pageSize - 1) / pageSize);
    if (::mincore(reinterpret_cast<void *>(from), to - from, present.data()) != 0)
        return 0;
    std::size_t count = 0;
    for (const unsigned char entry : present)
        count += entry & 1;
    return count;
}

// A block taken and given back at the top of the heap; kept where the compiler cannot drop the
// pair.
void takeAndFree(std::size_t size)
{
    void *volatile block = std::malloc(size);
    std::free(block);
}

} // namespace

void TstMemoryPages::rangeIsPresentWithItsContents()
{
    const std::size_t size = 64 * pageSize;
    void *const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                -1, 0);
    QVERIFY(mapped != MAP_FAILED);
    const auto from = reinterpret_cast<std::uintptr_t>(mapped);
    auto *const bytes = static_cast<unsigned char *>(mapped);
    bytes[0] = 0x5a; // one page written before
    QCOMPARE(residentPages(from, from + size), std::size_t(1));

    // A range that starts inside a page takes that page as well.
    MemoryPages::makePresent(bytes + 100, size - 100);
    QCOMPARE(residentPages(from, from + size), size / pageSize);
    QCOMPARE(bytes[0], 0x5a);
    QCOMPARE(bytes[size - 1], 0);

    // Memory that is not mapped (any more) is left alone, without a fault.
    ::munmap(mapped, size);
    MemoryPages::makePresent(mapped, size);
    MemoryPages::makePresent(nullptr, size);
}

void TstMemoryPages::startHeapIsPresentUntilReleased()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps nothing at the program break: the reservation finds no heap
    // to grow, starts no thread, and leaves the break where it was.
    const void *const before = ::sbrk(0);
    {
        const std::jthread warmUp = MemoryPages::reserveStartHeap();
        QVERIFY(!warmUp.joinable());
    }
    QCOMPARE(::sbrk(0), before);
    MemoryPages::releaseStartHeap();
    return;
#endif
    {
        const std::jthread warmUp = MemoryPages::reserveStartHeap();
        QVERIFY(warmUp.joinable());
    }
    // The top of the heap is free space of at least the reserve, every page of it in memory.
    QVERIFY(::mallinfo2().keepcost >= MemoryPages::startHeapSize);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t from = (end - MemoryPages::startHeapSize) & ~(pageSize - 1);
    QCOMPARE(residentPages(from, end), (end - from) / pageSize);

    // While reserved, a block freed at the top leaves the reserve in place.
    takeAndFree(100 * 1024);
    QVERIFY(::mallinfo2().keepcost >= MemoryPages::startHeapSize);

    // Released, the next such free gives the free top back to the system.
    MemoryPages::releaseStartHeap();
    takeAndFree(100 * 1024);
    QVERIFY(::mallinfo2().keepcost < MemoryPages::startHeapSize / 4);
    QVERIFY(reinterpret_cast<std::uintptr_t>(::sbrk(0)) < end);
}

QTEST_GUILESS_MAIN(TstMemoryPages)
#include "tst_memorypages.moc"
