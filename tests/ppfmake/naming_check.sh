#!/bin/sh
# A stop signal at the moment a name of the unfinished patch is made or moved into place (see
# naming_fault.c) leaves no name of it behind and the earlier patch whole, or the new one whole;
# a kill there leaves at most <patch>.part, which the next run clears.
#   naming_check.sh <work folder> <ppfmake> <fault library>
set -u
work=$1 ppfmake=$2 fault=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom > "$work/a" && head -c 1048576 /dev/urandom > "$work/b" || exit 1
"$ppfmake" c "$work/a" "$work/b" "$work/whole.ppf" >/dev/null 2>&1 || exit 1
failures=0
fail() { echo "FAILED ($1): $2"; failures=$((failures + 1)); }
for call in link part rename; do
  for signal in INT TERM HUP QUIT KILL; do
    case="$call:$signal"
    echo earlier > "$work/p.ppf"
    NAMING_FAULT="$call:$(kill -l "$signal")" LD_PRELOAD="$fault" \
      "$ppfmake" c "$work/a" "$work/b" "$work/p.ppf" >/dev/null 2>&1
    left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf -e whole.ppf)
    if [ "$signal" = KILL ]; then
      [ -z "$left" ] || [ "$left" = p.ppf.part ] || fail "$case" "left behind: $left"
      # The next run clears what the killed one left.
      "$ppfmake" c "$work/a" "$work/b" "$work/p.ppf" >/dev/null 2>&1 || fail "$case" "the next run failed"
      left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf -e whole.ppf)
    fi
    [ -z "$left" ] || fail "$case" "left behind: $left"
    if [ "$(cat "$work/p.ppf")" != earlier ] && ! cmp -s "$work/p.ppf" "$work/whole.ppf"; then
      fail "$case" "the patch is neither the earlier one nor the whole new one"
    fi
  done
done
# Where the system has no nameless files, a run that is not stopped leaves only its patch.
echo earlier > "$work/p.ppf"
NAMING_FAULT=part:0 LD_PRELOAD="$fault" "$ppfmake" c "$work/a" "$work/b" "$work/p.ppf" >/dev/null 2>&1 ||
  fail "part:none" "the run failed"
cmp -s "$work/p.ppf" "$work/whole.ppf" || fail "part:none" "the patch is not whole"
left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf -e whole.ppf)
[ -z "$left" ] || fail "part:none" "left behind: $left"
# A <patch>.part that a running run holds (locked) is not taken for a killed run's: the run
# names its file otherwise and leaves that one alone.
for call in link part; do
  : > "$work/p.ppf.part"
  flock "$work/p.ppf.part" sleep 3 &
  holder=$!
  sleep 0.3
  NAMING_FAULT=$call:0 LD_PRELOAD="$fault" "$ppfmake" c "$work/a" "$work/b" "$work/p.ppf" \
    >/dev/null 2>&1 || fail "$call:held" "the run failed"
  cmp -s "$work/p.ppf" "$work/whole.ppf" || fail "$call:held" "the patch is not whole"
  left=$(ls "$work" | grep -v -x -e a -e b -e p.ppf -e whole.ppf -e p.ppf.part)
  [ -z "$left" ] || fail "$call:held" "left behind: $left"
  [ -e "$work/p.ppf.part" ] || fail "$call:held" "the held file was removed"
  wait "$holder"
  rm -f "$work/p.ppf.part"
done
[ "$failures" -eq 0 ] && echo "no name of an unfinished patch left behind"
exit "$failures"
