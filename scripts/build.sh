#!/usr/bin/env bash
# Configures and builds Calvora into ./build (or the folder CALVORA_BUILD_DIR
# names). Extra arguments go to CMake's configure step (e.g. -DCALVORA_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# ccache keys on paths relative to the checkout, so a clone in another folder
# reuses the cache. Qt Test bakes the test folders into two defines that only
# its test-data lookup reads (unused here); leaving them out of the key keeps
# test objects cacheable across clones. (Precompiled headers are not used:
# Qt's come to 170-240 MB each, and loading and hashing them made both cold
# and cached builds slower than plain compiles.)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"

# CALVORA_BUILD_JOBS caps the parallel jobs where several builds share a machine.
jobs=${CALVORA_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${CALVORA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --parallel "$jobs"
