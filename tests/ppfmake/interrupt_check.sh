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
for signal in INT TERM KILL; do
  echo earlier > "$work/p.ppf"
  $emulator "$ppfmake" c "$prefix$work/a" "$prefix$work/b" "$prefix$work/p.ppf" >/dev/null 2>&1 &
  pid=$!
  seen=no
  for _ in $(seq 600); do
    if ls "$work" | grep -q '^p\.ppf\.tmp-'; then seen=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ "$seen" = no ]; then
    echo "FAILED ($signal): the run ended before its temporary file was seen"
    failures=$((failures + 1))
    wait "$pid"
    continue
  fi
  kill -s "$signal" "$pid"
  wait "$pid"
  sleep 1  # a killed Wine process is cleaned up by the Wine server, a moment later
  left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf)
  if [ -n "$left" ]; then
    echo "FAILED ($signal): left behind: $left"
    failures=$((failures + 1))
  fi
  if [ "$(cat "$work/p.ppf")" != earlier ]; then
    echo "FAILED ($signal): the earlier patch was not kept"
    failures=$((failures + 1))
  fi
  rm -f "$work"/p.ppf.tmp-*
done
# A patch that rewrites nearly every byte, so that applying it takes a while.
$emulator "$ppfmake" c "$prefix$work/a" "$prefix$work/b" "$prefix$work/p.ppf" >/dev/null 2>&1 || exit 1
cp "$work/a" "$work/img" || exit 1
$emulator "$ppfmake" a "$prefix$work/img" "$prefix$work/p.ppf" >/dev/null 2>&1 &
pid=$!
seen=no
for _ in $(seq 1200); do
  if [ -e "$work/img.ppf-journal" ]; then seen=yes; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.02
done
if [ "$seen" = no ]; then
  echo "FAILED (a, INT): the run ended before its journal was seen"
  failures=$((failures + 1))
fi
kill -s INT "$pid" 2>/dev/null
wait "$pid"
sleep 1
if ! cmp -s "$work/img" "$work/a"; then
  echo "FAILED (a, INT): the image was left changed"
  failures=$((failures + 1))
fi
if [ -e "$work/img.ppf-journal" ]; then
  echo "FAILED (a, INT): the journal was left behind"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all interrupts cleaned up"
exit "$failures"
