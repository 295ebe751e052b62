#!/usr/bin/env bash
# Installs what is missing, builds Calvora and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/src/app/Calvora "$@"
