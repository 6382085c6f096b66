#!/usr/bin/env bash
# Installs what building and testing Drovane needs on Debian 12. Safe to run again.
#   scripts/install-deps.sh [group...]     (default: all)
# Groups:
#   linux             configure, build and run the Linux program, and make its Debian package
#                     (the build's test programs come along)
#   windows           the 32-bit Windows cross build and its zip
#   virtual-display   a virtual X display (xvfb-run) for a machine without a desktop session
#   all               the above, and Wine, the fuzzer, the benchmarks' tools and what checking
#                     the packages needs: everything scripts/test-all.sh runs
#   web               building the page and serving it (all takes it too, with the browser
#                     its tests drive)
#   fresh-root        what scripts/check-fresh-root.sh makes its Debian root with
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
base=(build-essential cmake ninja-build pkg-config)
# `file` is what cpack's Debian generator reads the programs' type with.
# libiso9660 is what ppfmake lists the files of an ISO 9660 image with; libcrypto and zlib give
# it its checksums.
linux=(qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev libgmock-dev file libiso9660-dev
  libssl-dev zlib1g-dev)
windows=(g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686)
virtual_display=(xvfb xauth)
fresh_root=(debootstrap)
web=(emscripten node-acorn python3)
rest=(
  git libbenchmark-dev
  clang libclang-rt-14-dev
  wine wine32:i386 x11-utils imagemagick
  xdelta3 time
  # the patch creator's benchmark builds it as a 32-bit Linux program too
  g++-multilib libssl-dev:i386 zlib1g-dev:i386
  dpkg-dev lintian desktop-file-utils appstream unzip xdotool
  # the apply tests' btrfs volume in a loop file
  btrfs-progs util-linux
  # the disc image tests: crcmod's CRC for the sector codes, genisoimage for ISO 9660 images
  python3 python3-crcmod genisoimage
  # the page's tests drive a real browser
  chromium chromium-driver python3-selenium
)
packages=("${base[@]}")
[ $# -gt 0 ] || set -- all
for group in "$@"; do
  case "$group" in
    linux) packages+=("${linux[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    virtual-display) packages+=("${virtual_display[@]}") ;;
    fresh-root) packages+=("${fresh_root[@]}") ;;
    web) packages+=("${web[@]}") ;;
    all) packages+=("${linux[@]}" "${windows[@]}" "${virtual_display[@]}" "${web[@]}" "${rest[@]}") ;;
    *)
      echo "install-deps: unknown group \"$group\" (linux, windows, virtual-display, web, all, fresh-root)" >&2
      exit 1
      ;;
  esac
done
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
