// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to the harness marker: what is left of a test program is ended and removed by a
// process it cannot take down with it.

#include <sys/types.h>

namespace HarnessSupervisor {

// Set to the supervised program's id for it and everything it starts: a test program started by
// a test program is not supervised a second time, and one that replaces its image (the resolver
// seam does) keeps its home.
inline constexpr const char *variable = "CALVORA_TEST_SUPERVISED";

// Splits the process before main(): the child returns and runs the tests; the parent never
// returns. It adopts whatever the tests leave behind (servers that leave their parent, daemons
// that fork away), and once the test program has ended, however it ended (a watchdog's abort, a
// crash, a kill), it kills every process still below it, removes the private home and the
// application folder of the program, the folders that test programs killed on purpose left in
// the temporary folder, and the temporary folders and files of Qt's default names for the
// program that it made and left (unless another instance of it runs, from whatever folder), then ends the way the test program did; a program that passed but
// left a process running (once those told to stop have had time to end) fails, naming it. False when the process runs
// unsupervised (under a debugger, or when it cannot split), and its own exit handlers clean up.
bool supervise(const char *privateHome);

// The folders of the temporary folder named after a test process: its private home and its
// application folder; and in the system's temporary folder, the one it makes for other users
// (TestFiles::sharedTempPath()).
inline constexpr const char *homePrefix = "calvora-test-home-";
inline constexpr const char *applicationPrefix = "CalvoraTests-";
inline constexpr const char *sharedPrefix = "calvora-shared-";

} // namespace HarnessSupervisor
