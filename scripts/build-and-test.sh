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

# The tests run with a private home, settings and temporary folders (scripts/test.sh).
status=0
scripts/test.sh build || status=$?
tested=$(seconds)

# The parsers of what other programs send us also get a short fuzzing run.
scripts/fuzz.sh 10 || status=$?
fuzzed=$(seconds)

echo "Set-up took $(elapsed "$start" "$installed") s, the build $(elapsed "$installed" "$built") s, the tests $(elapsed "$built" "$tested") s, fuzzing $(elapsed "$tested" "$fuzzed") s."
exit "$status"
