#!/usr/bin/env bash
# Builds the release archive of the install folder and its detached signature:
#   scripts/package-release.sh <build folder> <Ed25519 private key (PEM)> [output folder]
# Prints the archive's SHA-256 and size and the key's team identifier for the release manifest.
set -euo pipefail

build=${1:?build folder}
key=${2:?private key}
# Absolute: the archive is written from inside the staging folder.
out=$(cd "${3:-$PWD}" && pwd)
version=$(sed -n 's/.*"version": "\([^"]*\)".*/\1/p' "$build/release.json")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/Calvora" >/dev/null
archive="$out/Calvora-$version.zip"
rm -f "$archive"
(cd "$stage" && zip -r -q -y "$archive" Calvora)
openssl pkeyutl -sign -rawin -inkey "$key" -in "$archive" | base64 -w0 > "$archive.sig"

echo "archive:        $archive"
echo "archive_sha256: $(sha256sum "$archive" | cut -d' ' -f1)"
echo "archive_size:   $(stat -c %s "$archive")"
echo "team_identifier: $(openssl pkey -in "$key" -pubout -outform DER | sha256sum | cut -c1-10 | tr a-f A-F)"
