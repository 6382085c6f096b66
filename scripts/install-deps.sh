#!/usr/bin/env bash
# Installs what building and testing Drovane needs on Debian 12. Safe to run again.
#   scripts/install-deps.sh [linux|all]     (default: all)
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# What configuring, building and running the Linux program needs (the build's test programs
# come along; libcrypto and zlib give ppfmake its checksums); "all" adds the Windows cross
# build, Wine, the virtual display, the fuzzer, the benchmarks' tools, and what making and
# checking the packages needs.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev
  libssl-dev zlib1g-dev
)
if [ "${1:-all}" = all ]; then
  packages+=(
    git libbenchmark-dev
    clang libclang-rt-14-dev
    g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
    wine wine32:i386 xvfb xauth x11-utils imagemagick
    xdelta3 time
    dpkg-dev lintian desktop-file-utils appstream file unzip xdotool
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
