#!/bin/sh
# Stops `ppfmake c` part-way through writing its patch (SIGINT, SIGTERM, SIGKILL; under Wine the
# first arrives as Ctrl-C and the last as a kill of the process) and checks that it leaves no
# temporary file behind and keeps the earlier patch. Then stops `ppfmake a` (SIGINT, Ctrl-C under
# Wine) once its journal is beside the image, and checks that it leaves the image as it was.
#   interrupt_check.sh <work folder> <emulator or ""> <ppfmake> <path prefix for the program>
# The prefix turns a host path into one the program understands (Z: under Wine, empty natively).
set -u
work=$1 emulator=$2 ppfmake=$3 prefix=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
# Images that differ almost everywhere, so that the patch is large and takes a while to write.
head -c 268435456 /dev/urandom > "$work/a" && head -c 268435456 /dev/urandom > "$work/b" || exit 1
failures=0
fail() {  # fail <what was stopped> <what went wrong>
  echo "FAILED ($1): $2"
  failures=$((failures + 1))
}
# seen <tries> <pause> <check...>: whether the check holds before run $pid ends, tried every
# <pause> seconds at most <tries> times.
seen() {
  tries=$1 pause=$2
  shift 2
  for _ in $(seq "$tries"); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep "$pause"
  done
  return 1
}
temporary_patch() { ls "$work" | grep -q '^p\.ppf\.tmp-'; }
for signal in INT TERM KILL; do
  echo earlier > "$work/p.ppf"
  $emulator "$ppfmake" c "$prefix$work/a" "$prefix$work/b" "$prefix$work/p.ppf" >/dev/null 2>&1 &
  pid=$!
  if ! seen 600 0.05 temporary_patch; then
    fail "$signal" "the run ended before its temporary file was seen"
    wait "$pid"
    continue
  fi
  kill -s "$signal" "$pid"
  wait "$pid"
  sleep 1  # a killed Wine process is cleaned up by the Wine server, a moment later
  left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf)
  [ -z "$left" ] || fail "$signal" "left behind: $left"
  [ "$(cat "$work/p.ppf")" = earlier ] || fail "$signal" "the earlier patch was not kept"
  rm -f "$work"/p.ppf.tmp-*
done
# A patch that rewrites nearly every byte, so that applying it takes a while.
$emulator "$ppfmake" c "$prefix$work/a" "$prefix$work/b" "$prefix$work/p.ppf" >/dev/null 2>&1 || exit 1
cp "$work/a" "$work/img" || exit 1
$emulator "$ppfmake" a "$prefix$work/img" "$prefix$work/p.ppf" >/dev/null 2>&1 &
pid=$!
seen 1200 0.02 test -e "$work/img.ppf-journal" ||
  fail "a, INT" "the run ended before its journal was seen"
kill -s INT "$pid" 2>/dev/null
wait "$pid"
sleep 1
cmp -s "$work/img" "$work/a" || fail "a, INT" "the image was left changed"
[ ! -e "$work/img.ppf-journal" ] || fail "a, INT" "the journal was left behind"
[ "$failures" -eq 0 ] && echo "all interrupts cleaned up"
exit "$failures"
