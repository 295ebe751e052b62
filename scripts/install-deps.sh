#!/usr/bin/env bash
# Installs the Debian packages Calvora builds and runs with, and those of every
# program the tests run (tests/support/required-programs.txt), and fetches the
# packages the tests unpack into a site without installing them. Safe to run again:
# apt-get is skipped when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# Packages the end-to-end tests unpack into a site of their own (dpkg-deb -x), kept
# here: installed, they would pull in a system web server and its configuration.
unpacked_packages=(wordpress wordpress-theme-twentytwentythree)
package_cache=.cache/debian-packages

# The candidate version of each package of the list is in the cache folder, fetched
# if it is not. Run as the calling user: the files are the checkout's, not root's.
fetch_unpacked_packages() {
  mkdir -p "$package_cache"
  local wanted=()
  local package file
  for package in "${unpacked_packages[@]}"; do
    file=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's|^Filename: .*/||p' | head -n 1)
    if [ -z "$file" ] || [ ! -f "$package_cache/$file" ]; then
      wanted+=("$package")
    fi
  done
  if [ ${#wanted[@]} -eq 0 ]; then
    return 0
  fi
  echo "Fetching: ${wanted[*]}"
  # Older versions of the same package go: the tests take the one file of each name.
  for package in "${wanted[@]}"; do
    rm -f "$package_cache/${package}_"*.deb
  done
  # Package lists older than the archive name files it no longer has: read them again once.
  if ! (cd "$package_cache" && apt-get download -q "${wanted[@]}"); then
    "${sudo_cmd[@]}" apt-get update -q
    (cd "$package_cache" && apt-get download -q "${wanted[@]}")
  fi
}

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland qt6-svg-dev libqt6svg6 qt6-webengine-dev
  qcoro-qt6-dev
  libsqlite3-dev libssl-dev libpng-dev libarchive-dev libmariadb-dev libpq-dev libfontconfig-dev
  dbus xvfb xauth weston procps
  nginx php-fpm php-cli dnsmasq-base dnsutils msmtp openssl curl ca-certificates
  lsof nftables iproute2 libnss3-tools wrk python3 util-linux tar gzip zip unzip git
  php8.2-xdebug php8.2-dev php-pear
  php8.2-gd php8.2-zip php8.2-bcmath php8.2-mysql php8.2-redis php8.2-sqlite3
  php-laravel-framework
  mariadb-server mariadb-client postgresql redis-server composer xdg-utils sqlite3
  desktop-file-utils
  adminer php-mysql nodejs publicsuffix
  clang libclang-rt-14-dev
)
# The packages of the programs the tests run, each named once.
while read -r _ package; do
  if [[ " ${packages[*]} " != *" $package "* ]]; then
    packages+=("$package")
  fi
done < <(grep -v '^#' tests/support/required-programs.txt | grep -v '^[[:space:]]*$')

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  fetch_unpacked_packages
  exit 0
fi

# The server packages must not start their system daemons: Calvora runs its own
# copies as child processes. A policy-rc.d that denies every start keeps the
# package scripts from launching nginx or php-fpm on the system ports.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 0755 "$policy"
  created_policy=1
fi
cleanup() {
  if [ "$created_policy" -eq 1 ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
}
trap cleanup EXIT

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
  install -y -q "${missing[@]}"
fetch_unpacked_packages
