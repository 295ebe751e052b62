// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the test command vouches that every program the tests run is installed
// (CALVORA_TESTS_REQUIRE_TOOLS=1, which scripts/build-and-test.sh sets, or CI): a missing program
// is then a broken set-up and fails the test. A test run by hand without it skips instead.
bool missingToolsFail();

// In a test function, for a program (or a package's file) the test cannot do without: fails when
// missingToolsFail(), skips otherwise. `message` is a const char *.
#define SKIP_OR_FAIL_MISSING_TOOL(message)                                                         \
    do {                                                                                           \
        if (missingToolsFail())                                                                    \
            QFAIL(message);                                                                        \
        QSKIP(message);                                                                            \
    } while (false)
