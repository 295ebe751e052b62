#!/usr/bin/env bash
# Builds Calvora with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan and runs
# the test suite there: memory faults (a use after free, a write past a buffer, a double free)
# and undefined behaviour end the test that provokes them, with the stacks involved. Arguments go
# to ctest (e.g. -L 'unit|ui' or -R tst_sitemanager).
# Several times slower than the everyday build: not part of scripts/build-and-test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

CALVORA_BUILD_DIR=build-asan scripts/build.sh -DCALVORA_SANITIZE=ON -DCALVORA_BUILD_BENCH=OFF

# Leaks are left out: Qt, fontconfig and the GL stand-ins keep what they allocate until the
# process ends, by design. Any other finding ends the program, so that the test fails.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/test.sh build-asan "$@"
