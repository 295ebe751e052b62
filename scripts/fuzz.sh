#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for a
# short while on its seed corpus. Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCALVORA_FUZZ=ON -DCALVORA_BUILD_TESTS=OFF \
  -DCALVORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz

status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "build-fuzz/fuzz/$name" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  echo "Fuzzing $name for ${seconds} s"
  if ! "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
    echo "$name found a failure:"; tail -n 40 "build-fuzz/$name.log"
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
