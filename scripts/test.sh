#!/usr/bin/env bash
# Runs the tests of a build folder (./build unless one is named first); further arguments go to
# ctest (e.g. -L unit or -R tst_sitemanager).
#
# Tests never touch the user's session: no display, their own home, settings, runtime and
# temporary folders, removed afterwards with whatever the tests left in them. The tools the tests
# run (Composer, git, xdg-mime) write there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/tmp" "$scratch/home"

# A process still running once the tests have ended was left by one of them: it works in the
# scratch folder (its working folder, program or command line lies there) or carries the tests'
# environment. Each is named, then ended, and the run fails.
left_processes() {
  local dir pid cmdline
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    # A process that ends meanwhile has nothing to read: it is no longer left.
    cmdline=$({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null) || continue
    [ -n "$cmdline" ] || continue
    if [[ "$(readlink "$dir/cwd" 2>/dev/null)" == "$scratch"* ]] \
      || [[ "$(readlink "$dir/exe" 2>/dev/null)" == "$scratch"* ]] \
      || [[ "$cmdline" == *"$scratch"* ]] \
      || { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "CALVORA_TEST_RUN=$scratch"; then
      echo "$pid $cmdline"
    fi
  done
}

status=0
(
  export CALVORA_TEST_RUN="$scratch"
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
  cd "$build" && ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
) || status=$?

left=$(left_processes)
if [ -n "$left" ]; then
  echo "The tests left these processes running; they are ended now:"
  echo "$left"
  # shellcheck disable=SC2046
  kill -KILL $(echo "$left" | cut -d' ' -f1) 2>/dev/null || true
  status=1
fi
exit "$status"
