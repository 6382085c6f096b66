#!/bin/sh
# Runs `c` again and again while another process cuts the modified file short and puts its bytes
# back, or overwrites a stretch of it with zeros for a while and puts it back: a run may fail
# (best with code 9, an input changed while it was read), but one that exits 0 has made the
# patch of the modified file as it was, whole or with that stretch zeroed, as applying it shows.
#   changing_check.sh <work folder> <emulator or ""> <ppfmake> <path prefix> <runs> <quiet>
# The cutter rests <quiet> seconds between a cut and the next, so that some runs make a patch.
set -u
work=$1 emulator=$2 ppfmake=$3 prefix=$4 runs=$5 quiet=$6
rm -rf "$work" && mkdir -p "$work" || exit 1
cutter=
trap '[ -n "$cutter" ] && kill "$cutter" 2>/dev/null; rm -rf "$work"' EXIT
size=4194304 cut=2098386  # the cut ends inside a page, whose rest then reads as zeros
# An original of zeros: wherever a run reads zeros that are not there, its patch misses a change.
head -c "$size" /dev/zero > "$work/a" && head -c "$size" /dev/urandom > "$work/saved" || exit 1
cp "$work/saved" "$work/b" && cp "$work/saved" "$work/zeroed" || exit 1
dd if=/dev/zero of="$work/zeroed" bs=65536 count=1 seek=16 conv=notrunc 2>/dev/null || exit 1
( while :; do
    truncate -s "$cut" "$work/b"
    dd if="$work/saved" of="$work/b" bs=65536 skip=32 seek=32 conv=notrunc 2>/dev/null
    sleep "$quiet"
    # A stretch rewritten with the original's bytes (zeros) for a moment, then put back.
    dd if=/dev/zero of="$work/b" bs=65536 count=1 seek=16 conv=notrunc 2>/dev/null
    sleep "$quiet"
    dd if="$work/saved" of="$work/b" bs=65536 count=1 skip=16 seek=16 conv=notrunc 2>/dev/null
    sleep "$quiet"
  done ) &
cutter=$!
failures=0 made=0 changed=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  rm -f "$work/p.ppf"
  $emulator "$ppfmake" c "$prefix$work/a" "$prefix$work/b" "$prefix$work/p.ppf" >"$work/said" 2>&1
  rc=$?
  case $rc in
    0) made=$((made + 1))
       cp "$work/a" "$work/image"
       # A patch that cannot be applied is told apart from one that applies to the wrong bytes.
       $emulator "$ppfmake" a "$prefix$work/image" "$prefix$work/p.ppf" >"$work/said" 2>&1
       applied=$?
       if [ "$applied" -ne 0 ]; then
         echo "FAILED: run $i made a patch that did not apply (exit $applied):"
         cat "$work/said"
         failures=$((failures + 1))
       elif ! cmp -s "$work/image" "$work/saved" && ! cmp -s "$work/image" "$work/zeroed"; then
         echo "FAILED: run $i exited 0 with a wrong patch ($(cmp -l "$work/image" "$work/saved" |
           wc -l) bytes differ from the whole file)"
         failures=$((failures + 1))
       fi ;;
    9) changed=$((changed + 1)) ;;
    2|3) ;;  # opened while cut short: unreadable or of another size
    *) echo "FAILED: run $i exited $rc:"; cat "$work/said"; failures=$((failures + 1)) ;;
  esac
  [ "$rc" -eq 0 ] || [ ! -e "$work/p.ppf" ] || { echo "FAILED: run $i left a patch"; failures=$((failures + 1)); }
done
kill "$cutter"
echo "$runs runs: $made patches, $changed told of a changed input, $failures failures"
[ "$changed" -gt 0 ] || { echo "FAILED: no run noticed the cutting"; failures=$((failures + 1)); }
[ "$made" -gt 0 ] || echo "(no run made a patch, so none was judged)"
exit "$failures"
