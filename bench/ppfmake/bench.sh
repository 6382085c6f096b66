#!/usr/bin/env bash
# Benchmark of `ppfmake c` against a plain full comparison (cmp of two identical copies) and
# against xdelta3, on page-cached 1 GiB images with about 10,000 scattered changed runs; c -r on
# pairs of different sizes against a working copy followed by c; peak resident memory, also on a
# pair of 5 GiB sparse files. Makes its own data.
#
#   bench/ppfmake/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: PPFMAKE (the binary; default build/linux/ppfmake/ppfmake),
#                REPS (repetitions, default 3), SIZE_MIB (default 1024), RUNS (default 10000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
data="${1:-${TMPDIR:-/tmp}}/ppfmake-bench"
reps="${REPS:-3}"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-10000}"
ppfmake="${PPFMAKE:-}"
if [ -z "$ppfmake" ]; then
  for candidate in "$root/build/linux/ppfmake/ppfmake"; do
    [ -x "$candidate" ] && { ppfmake="$candidate"; break; }
  done
fi
[ -x "${ppfmake:-}" ] || { echo "build ppfmake first (or set PPFMAKE)" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "xdelta3 is needed (apt-get install xdelta3)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
c++ -O2 -std=c++17 -I "$here/../../tests/support" -o "$data/make_pair" "$here/make_pair.cpp" \
  "$here/../../tests/support/datagen.cpp"
bytes=$((size_mib * 1024 * 1024))
echo "Making the data in $data: two ${size_mib} MiB images, $runs changed runs ..."
"$data/make_pair" "$data/original.bin" "$data/modified.bin" "$bytes" "$runs"
cp "$data/original.bin" "$data/copy.bin"
cat "$data/original.bin" "$data/copy.bin" "$data/modified.bin" > /dev/null  # into the page cache

# Median wall time in seconds of `reps` runs of a command.
median() {
  local times=()
  for _ in $(seq "$reps"); do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

peak_rss_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}

echo "Timing, median of $reps runs each ..."
t_cmp=$(median cmp "$data/original.bin" "$data/copy.bin")
t_c=$(median "$ppfmake" c "$data/original.bin" "$data/modified.bin" "$data/patch.ppf")
t_xd=$(median xdelta3 -e -f -s "$data/original.bin" "$data/modified.bin" "$data/patch.xd")
rss_c=$(peak_rss_kib "$ppfmake" c "$data/original.bin" "$data/modified.bin" "$data/patch.ppf")
patch_bytes=$(stat -c %s "$data/patch.ppf")
xd_bytes=$(stat -c %s "$data/patch.xd")
rm -f "$data/copy.bin" "$data/patch.xd"

# c -r on pairs of different sizes, against what a window job does for the same pair: write the
# working copy (the original cut or extended to the modified file's length), then c.
echo "Timing c -r on pairs of different sizes against working copy + c ..."
tenth=$((bytes / 10))
head -c $((bytes - tenth)) "$data/original.bin" > "$data/shorter_original.bin"
head -c $((bytes - tenth)) "$data/modified.bin" > "$data/shorter_modified.bin"
job() {  # job <original> <modified>: what the window does, working copy first
  cp "$1" "$data/work.tmp" && truncate -s "$(stat -c %s "$2")" "$data/work.tmp" &&
    "$ppfmake" c "$data/work.tmp" "$2" "$data/patch.ppf"
  rm -f "$data/work.tmp"
}
t_r_grow=$(median "$ppfmake" c -r "$data/shorter_original.bin" "$data/modified.bin" "$data/patch.ppf")
t_job_grow=$(median job "$data/shorter_original.bin" "$data/modified.bin")
t_r_shrink=$(median "$ppfmake" c -r "$data/original.bin" "$data/shorter_modified.bin" "$data/patch.ppf")
t_job_shrink=$(median job "$data/original.bin" "$data/shorter_modified.bin")
rss_r=$(peak_rss_kib "$ppfmake" c -r "$data/shorter_original.bin" "$data/modified.bin" "$data/patch.ppf")
rm -f "$data/shorter_original.bin" "$data/shorter_modified.bin"

echo "Making two 5 GiB sparse images with $runs changed runs ..."
rm -f "$data/original.bin" "$data/modified.bin"
"$data/make_pair" "$data/sparse_a.bin" "$data/sparse_b.bin" $((5 * 1024 * 1024 * 1024)) "$runs" sparse
t_sparse=$(median "$ppfmake" c "$data/sparse_a.bin" "$data/sparse_b.bin" "$data/sparse.ppf")
rss_sparse=$(peak_rss_kib "$ppfmake" c "$data/sparse_a.bin" "$data/sparse_b.bin" "$data/sparse.ppf")

printf '\n%-44s %10s\n' "measure" "value"
printf '%-44s %9.3fs\n' "cmp, two identical ${size_mib} MiB copies" "$t_cmp"
printf '%-44s %9.3fs\n' "ppfmake c, ${size_mib} MiB pair" "$t_c"
printf '%-44s %9.3fs\n' "xdelta3 -e -s, same pair" "$t_xd"
printf '%-44s %10s\n' "ppfmake patch / xdelta3 patch, bytes" "$patch_bytes / $xd_bytes"
printf '%-44s %7d KiB\n' "ppfmake c peak RSS, ${size_mib} MiB pair" "$rss_c"
printf '%-44s %9.3fs\n' "ppfmake c -r, original 10% shorter" "$t_r_grow"
printf '%-44s %9.3fs\n' "working copy + c, same pair" "$t_job_grow"
printf '%-44s %9.3fs\n' "ppfmake c -r, modified 10% shorter" "$t_r_shrink"
printf '%-44s %9.3fs\n' "working copy + c, same pair" "$t_job_shrink"
printf '%-44s %7d KiB\n' "ppfmake c -r peak RSS" "$rss_r"
printf '%-44s %9.3fs\n' "ppfmake c, 5 GiB sparse pair" "$t_sparse"
printf '%-44s %7d KiB\n' "ppfmake c peak RSS, 5 GiB sparse pair" "$rss_sparse"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
printf 'ppfmake c / cmp:      %6.3f   (goal: at most 0.8)\n' "$(ratio "$t_c" "$t_cmp")"
printf 'xdelta3 / ppfmake c:  %6.1f   (goal: at least 10)\n' "$(ratio "$t_xd" "$t_c")"
printf 'c -r / working copy + c:  %5.3f growing, %5.3f shrinking\n' \
  "$(ratio "$t_r_grow" "$t_job_grow")" "$(ratio "$t_r_shrink" "$t_job_shrink")"
printf 'peak RSS:             %6.1f MiB, %6.1f MiB sparse   (goal: at most 64)\n' \
  "$(ratio "$rss_c" 1024)" "$(ratio "$rss_sparse" 1024)"
