// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the process's allocator treats large blocks (caught mail, request bodies, archives).
namespace LargeAllocations {

// Blocks of 128 KiB and more get pages of their own, given back to the system when freed. By
// default the C library raises that threshold to the largest block freed so far, after which
// large blocks come from the heaps of the threads that made them, and the heaps of twenty
// sessions that each held a message of a megabyte stay resident long after the mail is on disk.
void returnToTheSystem();

} // namespace LargeAllocations
