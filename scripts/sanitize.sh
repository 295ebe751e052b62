#!/usr/bin/env bash
# Builds Calvora with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan and runs
# the test suite there: memory faults (a use after free, a write past a buffer, a double free)
# and undefined behaviour end the test that provokes them, with the stacks involved. Arguments go
# to ctest (e.g. -L 'unit|ui' or -R tst_sitemanager); SANITIZE_JOBS sets the build's parallelism.
# Several times slower than the everyday build: not part of scripts/build-and-test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
jobs=${SANITIZE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVORA_SANITIZE=ON \
  -DCALVORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$jobs"

# The same private environment as the everyday test command's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/tmp" "$scratch/home"
(
  export QT_QPA_PLATFORM="offscreen:configfile=$root/tests/data/screens/desktop.json"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export TMPDIR="$scratch/tmp"
  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state"
  export XDG_CACHE_HOME="$HOME/.cache"
  export CALVORA_TESTS_REQUIRE_TOOLS=1
  # Leaks are left out: Qt, fontconfig and the GL stand-ins keep what they allocate until the
  # process ends, by design. Any other finding ends the program, so that the test fails.
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_odr_violation=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd build-asan && ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
)
