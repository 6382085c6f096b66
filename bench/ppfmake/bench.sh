#!/usr/bin/env bash
# Benchmark of `ppfmake c` on page-cached images, every figure a ratio of times measured side
# by side in this one run (rounds that run each command once, in turn; medians of the rounds):
# - the headline pair (1 GiB, 10,000 scattered changed runs): `c` against `cmp` of two
#   identical copies, against a read-and-compare floor (floor.cpp: page-aligned pread and memcmp
#   of the pair on as many threads as `c` uses) and against xdelta3; `c` against `c --no-check`
#   (what reading the patch back and checking it costs), `v` against the floor, and `c -s`
#   (checksum lines) against `sha1sum` of the modified file; then the same pinned with taskset to
#   1 and to 2 processors;
# - every change pattern on a smaller pair (256 MiB): `c` against the floor of that pair, where
#   the floor also writes a file as large as the patch, `c` against `c --no-check`, and `c`'s
#   peak resident memory;
# - `c -r` on pairs of different sizes (the headline pair with the original or the modified file
#   a tenth shorter) against what a window job does for them: a working copy cut or extended to
#   the modified file's length, then `c`;
# - peak resident memory on a pair of 5 GiB sparse files;
# - the Windows build under Wine against the Linux build on the patterns' pair with 10,000 runs
#   (when Wine and build/mingw/ppfmake/ppfmake.exe are there).
# Makes its own data and deletes it at the end.
#
#   bench/ppfmake/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: PPFMAKE (the binary; default build/linux/ppfmake/ppfmake), REPS (rounds,
#                default 5), SIZE_MIB (headline pair, default 1024), RUNS (default 10000),
#                PATTERN_MIB (the patterns' pair, default 256), PATTERNS (default: all, e.g.
#                "same runs:1000 every:2"), PIN (processor lists to pin to, default "0 0,1"),
#                PPFMAKE_EXE (the Windows build; default build/mingw/ppfmake/ppfmake.exe)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
data="${1:-${TMPDIR:-/tmp}}/ppfmake-bench"
reps="${REPS:-5}"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-10000}"
pattern_mib="${PATTERN_MIB:-256}"
patterns="${PATTERNS:-same runs:1000 runs:100000 every:300 every:16 every:3 every:2 random}"
pins="${PIN:-0 0,1}"
ppfmake="${PPFMAKE:-$root/build/linux/ppfmake/ppfmake}"
ppfmake_exe="${PPFMAKE_EXE:-$root/build/mingw/ppfmake/ppfmake.exe}"
[ -x "$ppfmake" ] || { echo "build ppfmake first (or set PPFMAKE)" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "xdelta3 is needed (apt-get install xdelta3)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is needed (apt-get install util-linux)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
c++ -O2 -std=c++17 -I "$root/tests/support" -o "$data/make_pair" "$here/make_pair.cpp" \
  "$root/tests/support/datagen.cpp"
c++ -O2 -std=c++17 -pthread -o "$data/floor" "$here/floor.cpp"
floor="$data/floor"

# The threads `c` compares on: one per usable processor, at most 6 (nproc honours taskset).
threads_for() { local n; n=$("$@" nproc); [ "$n" -gt 6 ] && n=6; echo "$n"; }

# Wall time of a command, in seconds; its output is dropped.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
peak_rss_kib() {
  /usr/bin/time -f '%M' -o "$data/rss" "$@" > /dev/null 2>&1
  cat "$data/rss"
}

# rounds <name>=<command...> ...: runs every command once per round for $reps rounds and sets
# T_<name> to each one's median.
rounds() {
  local -A samples=()
  local spec name
  for _ in $(seq "$reps"); do
    for spec in "$@"; do
      name="${spec%%=*}"
      samples[$name]+="$(eval "wall ${spec#*=}") "
    done
  done
  for spec in "$@"; do
    name="${spec%%=*}"
    printf -v "T_$name" '%s' "$(tr ' ' '\n' <<<"${samples[$name]}" | grep . | median)"
  done
}

a="$data/original.bin" b="$data/modified.bin" copy="$data/copy.bin" p="$data/patch.ppf"
bytes=$((size_mib * 1024 * 1024))
echo "Headline pair: two ${size_mib} MiB images, $runs changed runs, in $data ..."
"$data/make_pair" "$a" "$b" "$bytes" "runs:$runs"
cp "$a" "$copy"
cat "$a" "$b" "$copy" > /dev/null  # into the page cache
t=$(threads_for)
echo "Rounds: $reps; c compares on $t threads unpinned"
"$ppfmake" c "$a" "$b" "$p" > /dev/null  # the patch's size, for the floor that writes it
rounds cmp="cmp $a $copy" c="$ppfmake c $a $b $p" floor="$floor $a $b $t" \
       floorw="$floor $a $b $t $data/floor.out $(stat -c %s "$p")" \
       xd="xdelta3 -e -f -s $a $b $data/patch.xd" nocheck="$ppfmake c --no-check $a $b $p" \
       v="$ppfmake v $a $b $p" sums="$ppfmake c -s $a $b $data/sums.ppf" sha1sum="sha1sum $b"
head_cmp=$T_cmp head_c=$T_c head_floor=$T_floor head_floorw=$T_floorw head_xd=$T_xd
head_nocheck=$T_nocheck head_v=$T_v head_sums=$T_sums head_sha1sum=$T_sha1sum
rm -f "$data/sums.ppf"
rm -f "$data/floor.out"
head_patch=$(stat -c %s "$p") head_xd_bytes=$(stat -c %s "$data/patch.xd")
head_rss=$(peak_rss_kib "$ppfmake" c "$a" "$b" "$p")
rm -f "$data/patch.xd"
pinned_lines=()
for cpus in $pins; do
  pt=$(threads_for taskset -c "$cpus")
  rounds cmp="taskset -c $cpus cmp $a $copy" c="taskset -c $cpus $ppfmake c $a $b $p" \
         floor="taskset -c $cpus $floor $a $b $pt"
  pinned_lines+=("$(printf '%-10s %8.3f %8.3f %8.3f   c/cmp %6.3f (goal <= 0.5)   c/floor %6.3f' \
    "$cpus" "$T_cmp" "$T_c" "$T_floor" "$(ratio "$T_c" "$T_cmp")" "$(ratio "$T_c" "$T_floor")")")
done

echo "c -r on pairs of different sizes, against a working copy followed by c ..."
tenth=$((bytes / 10))
short_a="$data/shorter_original.bin" short_b="$data/shorter_modified.bin" work="$data/work.tmp"
head -c $((bytes - tenth)) "$a" > "$short_a"
head -c $((bytes - tenth)) "$b" > "$short_b"
# What the window does for a pair: the working copy first, then c on it.
job() { cp "$1" "$work" && truncate -s "$(stat -c %s "$2")" "$work" && "$ppfmake" c "$work" "$2" "$p"; }
rounds rgrow="$ppfmake c -r $short_a $b $p" jobgrow="job $short_a $b" \
       rshrink="$ppfmake c -r $a $short_b $p" jobshrink="job $a $short_b"
resize_rss=$(peak_rss_kib "$ppfmake" c -r "$short_a" "$b" "$p")
resize_line=$(printf 'c -r, original a tenth shorter: %.3f s, working copy + c %.3f s, ratio %.3f\n' \
  "$T_rgrow" "$T_jobgrow" "$(ratio "$T_rgrow" "$T_jobgrow")"
  printf 'c -r, modified a tenth shorter: %.3f s, working copy + c %.3f s, ratio %.3f\n' \
  "$T_rshrink" "$T_jobshrink" "$(ratio "$T_rshrink" "$T_jobshrink")"
  printf 'c -r peak RSS %.1f MiB' "$(ratio "$resize_rss" 1024)")
rm -f "$short_a" "$short_b" "$work"
rm -f "$a" "$b" "$copy" "$p"

echo "Patterns on ${pattern_mib} MiB pairs ..."
pattern_lines=()
for pattern in $patterns; do
  "$data/make_pair" "$a" "$b" $((pattern_mib * 1024 * 1024)) "$pattern"
  cat "$a" "$b" > /dev/null
  "$ppfmake" c "$a" "$b" "$p" > /dev/null  # the patch's size, for the floor
  pb=$(stat -c %s "$p")
  rounds c="$ppfmake c $a $b $p" floor="$floor $a $b $t $data/floor.out $pb" \
         nocheck="$ppfmake c --no-check $a $b $p" v="$ppfmake v $a $b $p" \
         vfloor="$floor $a $b $t"
  rss=$(peak_rss_kib "$ppfmake" c "$a" "$b" "$p")
  pattern_lines+=("$(printf '%-13s %8.3f %8.3f %7.2f %11d %9.1f %9.3f %9.2f %8.2f' "$pattern" \
    "$T_c" "$T_floor" "$(ratio "$T_c" "$T_floor")" "$pb" "$(ratio "$rss" 1024)" "$T_nocheck" \
    "$(ratio "$T_c" "$T_nocheck")" "$(ratio "$T_v" "$T_vfloor")")")
  rm -f "$a" "$b" "$p" "$data/floor.out"
done

wine_line="Wine: not measured (no wine or no $ppfmake_exe)"
if command -v wine > /dev/null && [ -f "$ppfmake_exe" ]; then
  echo "The Windows build under Wine on a ${pattern_mib} MiB pair with $runs runs ..."
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
  source "$root/scripts/wine-env.sh"
  wineserver -p 60 || true  # a server kept running, as on a desktop: no server start in the times
  "$data/make_pair" "$a" "$b" $((pattern_mib * 1024 * 1024)) "runs:$runs"
  cat "$a" "$b" > /dev/null
  # Each build's start-up and end alone: c on a pair of 4 KiB files.
  head -c 4096 /dev/zero > "$data/tiny_a.bin"
  printf x | cat - "$data/tiny_a.bin" | head -c 4096 > "$data/tiny_b.bin"
  rounds linux="$ppfmake c $a $b $p" wine="wine $ppfmake_exe c $a $b $p.w" \
         linux0="$ppfmake c $data/tiny_a.bin $data/tiny_b.bin $data/tiny.ppf" \
         wine0="wine $ppfmake_exe c $data/tiny_a.bin $data/tiny_b.bin $data/tiny.ppf"
  cmp -s "$p" "$p.w" || { echo "the two builds made different patches" >&2; exit 1; }
  wine_line=$(printf 'Wine, %d MiB pair, %d runs: Linux %.3f s, Wine %.3f s, Wine / Linux %.2f (goal: at most 1.5)\n' \
    "$pattern_mib" "$runs" "$T_linux" "$T_wine" "$(ratio "$T_wine" "$T_linux")"
    printf '  start-up and end alone (c on 4 KiB files): Linux %.3f s, Wine %.3f s; without them, Wine / Linux %.2f' \
    "$T_linux0" "$T_wine0" "$(awk -v w="$T_wine" -v w0="$T_wine0" -v l="$T_linux" -v l0="$T_linux0" 'BEGIN {print (w - w0) / (l - l0)}')")
  rm -f "$data"/tiny*
  rm -f "$a" "$b" "$p" "$p.w"
fi

echo "Two 5 GiB sparse images with $runs changed runs ..."
"$data/make_pair" "$data/sparse_a.bin" "$data/sparse_b.bin" $((5 * 1024 * 1024 * 1024)) "sparse:$runs"
sparse_rss=$(peak_rss_kib "$ppfmake" c "$data/sparse_a.bin" "$data/sparse_b.bin" "$data/sparse.ppf")
rm -f "$data"/sparse_*

echo
echo "Machine: $(nproc) processors usable ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)); medians of $reps rounds"
echo
echo "Headline pair, ${size_mib} MiB, $runs runs, unpinned (c and floor on $t threads):"
printf '  %-34s %8.3f s\n' "cmp, two identical copies" "$head_cmp" "ppfmake c" "$head_c" \
  "floor (read and compare)" "$head_floor" "floor, then the patch written" "$head_floorw" \
  "xdelta3 -e -s" "$head_xd"
printf '  ppfmake c / cmp     %7.3f   (goal: at most 0.25)\n' "$(ratio "$head_c" "$head_cmp")"
printf '  ppfmake c / floor   %7.3f   (goal: at most 1.5)\n' "$(ratio "$head_c" "$head_floor")"
printf '  ppfmake c / floor with the patch written %7.3f\n' "$(ratio "$head_c" "$head_floorw")"
printf '  xdelta3 / ppfmake c %7.1f\n' "$(ratio "$head_xd" "$head_c")"
printf '  patch bytes: ppfmake %d, xdelta3 %d; ppfmake c peak RSS %.1f MiB\n' \
  "$head_patch" "$head_xd_bytes" "$(ratio "$head_rss" 1024)"
echo
echo "Trust, the same pair:"
printf '  %-34s %8.3f s\n' "ppfmake c (checks its patch)" "$head_c" \
  "ppfmake c --no-check" "$head_nocheck" "ppfmake v" "$head_v" \
  "floor (read and compare)" "$head_floor" "ppfmake c -s (checksum lines)" "$head_sums" \
  "sha1sum of the modified file" "$head_sha1sum"
printf '  c / c --no-check    %7.3f   (goal: at most 1.10)\n' "$(ratio "$head_c" "$head_nocheck")"
printf '  v / floor           %7.3f   (goal: at most 1.3)\n' "$(ratio "$head_v" "$head_floor")"
printf '  c -s / sha1sum      %7.3f   (goal: at most 1.2)\n' "$(ratio "$head_sums" "$head_sha1sum")"
echo
echo "Headline pair pinned (seconds):"
printf '  %-10s %8s %8s %8s\n' "cpus" "cmp" "c" "floor"
printf '  %s\n' "${pinned_lines[@]}"
echo
echo "Patterns, ${pattern_mib} MiB (floor: read and compare on $t threads, then write and sync a file as large as the patch):"
printf '  %-13s %8s %8s %7s %11s %9s %9s %9s %8s\n' "pattern" "c s" "floor s" "c/floor" \
  "patch bytes" "RSS MiB" "no-check" "c/no-chk" "v/floor"
printf '  %s\n' "${pattern_lines[@]}"
echo "  (goals: c/floor at most 3, peak RSS at most 64 MiB, c/no-check at most 1.25,"
echo "   v/floor at most 1.3; v's floor here is the read and compare alone)"
printf '\nppfmake c peak RSS, 5 GiB sparse pair: %.1f MiB (goal: at most 64)\n' "$(ratio "$sparse_rss" 1024)"
echo
echo "$resize_line"
echo "$wine_line"
