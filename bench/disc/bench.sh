#!/usr/bin/env bash
# Benchmark of ppfmake on raw CD images, every figure a ratio of times measured side by side in
# this one run (rounds that run each command once, in turn; medians of the rounds), files in the
# page cache:
# - `e -t` over a whole image with sound codes (every sector checked) against `cmp` of the image
#   and a copy of it;
# - `c` on a raw pair with stale sectors (it checks each changed sector after making the patch)
#   against `c` on the same pair with one byte more at the end of both, which are then no raw
#   images and get no check;
# - `c --fix-ecc` on the raw pair (one more comparing pass first) against `c`.
# Makes its own data and deletes it at the end.
#
#   bench/disc/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: PPFMAKE (the binary; default build/linux/ppfmake/ppfmake), REPS (rounds,
#                default 5), SECTORS (default 300000, a full CD), STALE (changed sectors,
#                default 10000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
data="${1:-${TMPDIR:-/tmp}}/ppfmake-disc-bench"
reps="${REPS:-5}"
sectors="${SECTORS:-300000}"
stale="${STALE:-10000}"
ppfmake="${PPFMAKE:-$root/build/linux/ppfmake/ppfmake}"
[ -x "$ppfmake" ] || { echo "build ppfmake first (or set PPFMAKE)" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3

mkdir -p "$data"
trap 'rm -rf "$data"' EXIT

source "$root/bench/common.sh"
wall_accept="0 1"  # cmp says 1

a="$data/original.bin" b="$data/modified.bin" copy="$data/copy.bin" p="$data/patch.ppf"
echo "A raw Mode 1 image of $sectors sectors, $stale of them changed with their codes left, in $data ..."
# Mode 1 sectors with distinct data; e gives them sound codes.
"$python" - "$a" "$sectors" <<'PY'
import random, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
pool = [rng.randbytes(2048) for _ in range(64)]
with open(path, "wb") as f:
    for lba in range(count):
        t = lba + 150
        bcd = lambda v: ((v // 10) << 4) | (v % 10)
        head = b"\0" + b"\xff" * 10 + b"\0" + bytes([bcd(t // 4500), bcd(t // 75 % 60), bcd(t % 75), 1])
        f.write(head + pool[lba % 64] + b"\0" * 288)
PY
"$ppfmake" e "$a" > /dev/null
cp "$a" "$b"
"$python" - "$b" "$sectors" "$stale" <<'PY'
import sys
path, count, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    for i in range(n):
        f.seek((i * count // n) * 2352 + 100)
        f.write(b"\xaa")
PY
cp "$a" "$copy"
cp "$a" "$data/original+1.bin" && printf x >> "$data/original+1.bin"
cp "$b" "$data/modified+1.bin" && printf x >> "$data/modified+1.bin"
cat "$a" "$b" "$copy" "$data/original+1.bin" "$data/modified+1.bin" > /dev/null

rounds "e=\"$ppfmake\" e -t \"$a\"" "cmp=cmp \"$a\" \"$copy\"" \
       "c=\"$ppfmake\" c \"$a\" \"$b\" \"$p\"" \
       "plain=\"$ppfmake\" c \"$data/original+1.bin\" \"$data/modified+1.bin\" \"$p\"" \
       "fix=\"$ppfmake\" c --fix-ecc \"$a\" \"$b\" \"$p\""
echo
echo "Machine: $(nproc) processors usable ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)); medians of $reps rounds"
echo "e -t over $sectors sectors: ${T_e} s; cmp of the image and a copy: ${T_cmp} s; ratio $(ratio "$T_e" "$T_cmp")"
echo "c with $stale stale sectors checked: ${T_c} s; the same pair as no raw images: ${T_plain} s; ratio $(ratio "$T_c" "$T_plain")"
echo "c --fix-ecc: ${T_fix} s; ratio to c $(ratio "$T_fix" "$T_c")"
