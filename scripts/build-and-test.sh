#!/usr/bin/env bash
# Installs what is missing, builds Calvora with warnings as errors and runs the
# whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

start=$(seconds)
scripts/install-deps.sh
installed=$(seconds)
scripts/build.sh -DCALVORA_WERROR=ON
built=$(seconds)

# Tests never touch the user's session: no display, their own home, settings,
# runtime and temporary folders, removed afterwards with whatever the tests
# left in them. The tools the tests run (Composer, git, xdg-mime) write there.
# Only the tests get the private home: the fuzzing build below keeps the
# user's compiler cache.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/tmp" "$scratch/home"

status=0
(
  export QT_QPA_PLATFORM="offscreen:configfile=$(pwd)/tests/data/screens/desktop.json"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export TMPDIR="$scratch/tmp"
  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state"
  export XDG_CACHE_HOME="$HOME/.cache"
  # install-deps.sh put every program in place: a test that finds one missing
  # fails instead of skipping.
  export CALVORA_TESTS_REQUIRE_TOOLS=1
  cd build && ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)"
) || status=$?
tested=$(seconds)

# The parsers of what other programs send us also get a short fuzzing run.
scripts/fuzz.sh 10 || status=$?
fuzzed=$(seconds)

echo "Set-up took $(elapsed "$start" "$installed") s, the build $(elapsed "$installed" "$built") s, the tests $(elapsed "$built" "$tested") s, fuzzing $(elapsed "$tested" "$fuzzed") s."
exit "$status"
