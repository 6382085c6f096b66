#!/usr/bin/env bash
# Checks the packages as a user would meet them.
#   scripts/check-packages.sh deb   the Debian package of build/linux: lintian, then unpacked into
#                                   a scratch root, the validators on what it installs, and, as
#                                   an unprivileged user, ppfmake on a pair and a whole job of
#                                   drovane's window, worked by key presses in a virtual display
#   scripts/check-packages.sh zip   the zip of build/mingw: its contents, then, unpacked, ppfmake.exe
#                                   on a pair and a whole job of drovane.exe under Wine
#   scripts/check-packages.sh web   the page's zip of build/emscripten: its contents, then the
#                                   unpacked page opened from disk in headless chromium, its
#                                   patches against the window's (needs build/linux's ppfmake)
# Make the packages first (cpack --preset linux, cpack --preset mingw, cpack --preset web). Runs as root (as CI does)
# or as an ordinary user; as root the unprivileged runs are made as "nobody".
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

# A pair of images: the modified one changed in a few places and longer, so that the working
# copy is zero-extended and the patch must also carry the tail.
make_pair() {
  local dir=$1
  head -c 100000 /dev/urandom >"$dir/orig.map"
  cp "$dir/orig.map" "$dir/mod.map"
  printf 'patched bytes' | dd of="$dir/mod.map" bs=1 seek=5000 conv=notrunc status=none
  printf 'more' | dd of="$dir/mod.map" bs=1 seek=90000 conv=notrunc status=none
  head -c 20000 /dev/urandom >>"$dir/mod.map"
  cmp -s "$dir/orig.map" "$dir/mod.map" && fail "the pair is not different"
  return 0
}

# Runs a command as an unprivileged user with a home of its own and no other environment.
as_user() {
  local home=$1
  shift
  local env=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8)
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups "${env[@]}" "$@"
  else
    "${env[@]}" "$@"
  fi
}

# Everything in a tree with its size, mode and time of change, to show that nothing was written.
snapshot() {
  find "$1" -printf '%p %s %m %C@\n' | sort
}

check_deb() {
  local deb
  deb=$(ls -t build/linux/packages/drovane_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no Debian package in build/linux/packages (run cpack --preset linux)"
  echo "== lintian $deb"
  lintian --fail-on error "$deb"

  # ppfmake reads ISO 9660 directories through libiso9660, which the package must pull in.
  dpkg-deb -f "$deb" Depends | grep -q 'libiso9660-[0-9]' ||
    fail "the package does not depend on libiso9660"

  local root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  for f in usr/bin/drovane usr/bin/ppfmake usr/share/applications/org.drovane.Drovane.desktop \
      usr/share/metainfo/org.drovane.Drovane.metainfo.xml usr/share/man/man1/drovane.1.gz \
      usr/share/man/man1/ppfmake.1.gz usr/share/doc/drovane/README.md \
      usr/share/doc/drovane/LICENSE usr/share/doc/drovane/copyright; do
    [ -e "$root/$f" ] || fail "the package does not install /$f"
  done
  for size in 16 22 24 32 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/org.drovane.Drovane.png" |
      grep -q "PNG image data, $size x $size" || fail "no $size x $size icon"
  done
  echo "== desktop-file-validate, appstreamcli validate"
  desktop-file-validate "$root/usr/share/applications/org.drovane.Drovane.desktop"
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.drovane.Drovane.metainfo.xml"

  local home=$scratch/home work=$scratch/work
  mkdir -p "$home" "$work"
  make_pair "$work"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$home" "$work"
  local before
  before=$(snapshot "$root")

  echo "== ppfmake from the package, as an unprivileged user"
  as_user "$home" "$root/usr/bin/ppfmake" c "$work/orig.map" "$work/orig.map" "$work/same.ppf" \
    >/dev/null
  cp "$work/mod.map" "$work/cut.map"
  truncate -s 100000 "$work/cut.map"
  as_user "$home" "$root/usr/bin/ppfmake" c "$work/orig.map" "$work/cut.map" "$work/pair.ppf" \
    >"$scratch/ppfmake.out"
  tail -n 1 "$scratch/ppfmake.out" | grep -qx 'Done.' || fail "ppfmake did not end with Done."
  as_user "$home" cp "$work/orig.map" "$work/applied.map"
  as_user "$home" "$root/usr/bin/ppfmake" a "$work/applied.map" "$work/pair.ppf" >/dev/null
  cmp "$work/applied.map" "$work/cut.map" || fail "the pair's patch does not give the modified image"
  rm -f "$work/cut.map" "$work/applied.map" "$work/pair.ppf" "$work/same.ppf"

  echo "== a whole job of drovane from the package, as an unprivileged user"
  cp scripts/package-job.sh "$scratch/job.sh"
  as_user "$home" xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$scratch/job.sh" "$root/usr/bin/drovane" "$work/orig.map" "$work/mod.map"
  [ -f "$work/mod.map.ppf" ] || fail "the job wrote no patch"
  cp "$work/orig.map" "$scratch/applied.map"
  "$root/usr/bin/ppfmake" a "$scratch/applied.map" "$work/mod.map.ppf" >/dev/null
  cmp "$scratch/applied.map" "$work/mod.map" || fail "the job's patch does not give the modified file"
  local left
  left=$(cd "$work" && ls -A | sort | tr '\n' ' ')
  [ "$left" = "mod.map mod.map.ppf orig.map " ] || fail "the job's folder holds: $left"
  [ -d "$home/.cache/drovane" ] || fail "the private folder was not made"
  [ -z "$(ls -A "$home/.cache/drovane")" ] || fail "the patch creator was left in the private folder"
  [ "$(stat -c %a "$home/.cache/drovane")" = 700 ] || fail "the private folder is not mode 0700"
  [ "$before" = "$(snapshot "$root")" ] || fail "something was written into the installed tree"
  echo "check-packages: the Debian package is good"
}

check_zip() {
  local zip
  zip=$(ls -t build/mingw/packages/drovane-*-win32.zip 2>/dev/null | head -n 1)
  [ -n "$zip" ] || fail "no zip in build/mingw/packages (run cpack --preset mingw)"
  local name
  name=$(basename "$zip" .zip)
  local listed
  listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
  [ "$listed" = "$name/LICENSE.txt $name/README.txt $name/drovane.exe $name/ppfmake.exe " ] ||
    fail "the zip holds: $listed"
  unzip -q "$zip" -d "$scratch/unzipped"
  local dir=$scratch/unzipped/$name work=$scratch/work
  mkdir -p "$work"
  make_pair "$work"
  truncate -s 100000 "$work/mod.map"

  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh
  echo "== ppfmake.exe from the zip, under Wine"
  wine "$dir/ppfmake.exe" c "Z:$work/orig.map" "Z:$work/mod.map" "Z:$work/mod.map.ppf" \
    >"$scratch/ppfmake.out" </dev/null
  tr -d '\r' <"$scratch/ppfmake.out" | tail -n 1 | grep -qx 'Done.' ||
    fail "ppfmake.exe did not end with Done."
  cp "$work/orig.map" "$work/applied.map"
  wine "$dir/ppfmake.exe" a "Z:$work/applied.map" "Z:$work/mod.map.ppf" >/dev/null </dev/null
  cmp "$work/applied.map" "$work/mod.map" || fail "ppfmake.exe's patch does not give the modified image"

  # The Wine session of the console runs has no display; the window needs one of its own.
  wineserver -w
  echo "== a whole job of drovane.exe from the zip, under Wine"
  local driver=build/mingw/tests/win32/drovane_e2e.exe
  [ -f "$driver" ] || fail "no $driver (build the mingw preset with its tests)"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    wine "$driver" bigger "$dir/drovane.exe" "$dir/ppfmake.exe" "$scratch/cases" </dev/null
  echo "check-packages: the zip is good"
}

check_web() {
  local zip
  zip=$(ls -t build/emscripten/packages/drovane-web-*.zip 2>/dev/null | head -n 1)
  [ -n "$zip" ] || fail "no page zip in build/emscripten/packages (run cpack --preset web)"
  echo "== $zip"
  local dir=$scratch/web
  mkdir -p "$dir"
  (cd "$dir" && cmake -E tar xf "$repo/$zip")
  dir=$(echo "$dir"/drovane-web-*)
  for f in index.html drovane.css drovane.js drovane-engine.js LICENSE.txt; do
    [ -f "$dir/$f" ] || fail "the zip has no $f"
  done
  echo "== the unpacked page, opened from disk, against the window's patches"
  /usr/bin/python3 tests/web/page_test.py --page "$dir" PageTest.test_patches_equal_the_window_jobs
  echo "check-packages: the page's zip is good"
}

case "${1:-}" in
  deb) check_deb ;;
  zip) check_zip ;;
  web) check_web ;;
  *) fail "usage: scripts/check-packages.sh deb|zip|web" ;;
esac
