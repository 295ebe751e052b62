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

# Tests never touch the user's session: no display, their own runtime and
# temporary folders, removed afterwards with whatever the tests left in them.
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/tmp"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TMPDIR="$scratch/tmp"

status=0
(cd build && ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)") || status=$?
tested=$(seconds)

# The parsers of what other programs send us also get a short fuzzing run.
scripts/fuzz.sh 10 || status=$?
fuzzed=$(seconds)

echo "Set-up took $(elapsed "$start" "$installed") s, the build $(elapsed "$installed" "$built") s, the tests $(elapsed "$built" "$tested") s, fuzzing $(elapsed "$tested" "$fuzzed") s."
exit "$status"
