// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test program. CTest sets the harness marker, and with it every shared instance
// lives in a private temporary folder; a test program started by hand (to rerun one row, or under a
// debugger) must get the same, or it would start servers on the user's real folders and run the
// root helper against the real system. Set before main(), so that no static set-up sees the
// variable missing.
#include <cstdlib>

namespace {

[[gnu::constructor]] void markTestHarness()
{
    ::setenv("XCTestConfigurationFilePath", "test-program", 0);
}

} // namespace
