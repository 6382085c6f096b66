#!/usr/bin/env bash
# Benchmark of the Linux front-end, driving whole jobs through the real window (Qt offscreen):
# - the working copy's write speed against `cp` of the same page-cached 1 GiB file, both timed
#   in this one run, interleaved, median of REPS runs each;
# - the front-end's peak resident memory during a job on 1 GiB files;
# - on the same 1 GiB pair, POLL_RUNS jobs: the watcher polls once a second from the click,
#   and a job should be complete at the first poll after the patch creator has put the patch in
#   place, not a poll later; then POLL_RUNS jobs more with the working copy's writeback started
#   at the click, as the system's background writeback does on machines with less memory.
#
#   bench/frontend/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: BUILD_DIR (default build/bench-frontend), REPS (default 3), SIZE_MIB (default 1024),
#                POLL_RUNS (default 10), JOBS (build jobs, default 6)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/bench-frontend}"
data="${1:-${TMPDIR:-/tmp}}/drovane-frontend-bench"
reps="${REPS:-3}"
poll_runs="${POLL_RUNS:-10}"
size_mib="${SIZE_MIB:-1024}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" -j "${JOBS:-6}" --target frontend_bench ppfmake > /dev/null
bench="$build/frontend_bench"
ppfmake="$build/drovane/ppfmake/ppfmake"

mkdir -p "$data/program"
trap 'rm -rf "$data"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$data/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# make_pair <original> <modified> <MiB>: the tests' seeded generator makes a random original and
# a modified file of the same length with a few changed runs, so that the working copy is a plain
# copy of the original.
c++ -O2 -std=c++17 -I "$root/tests/support" -o "$data/make_pair" "$root/bench/ppfmake/make_pair.cpp" \
  "$root/tests/support/datagen.cpp"
make_pair() {
  "$data/make_pair" "$1" "$2" "$(( $3 * 1024 * 1024 ))" runs:64
  cat "$1" "$2" > /dev/null  # into the page cache
}

source "$root/bench/common.sh"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
field() { awk -v k="$1" '$1 == k {print $2}'; }

# One job through the window; prints frontend_bench's lines, and fails on a message box.
job() {
  local out
  out=$("$bench" "$1" "$2" "$data/program" ${3:+"$3"})
  if grep -q '^message ' <<<"$out"; then
    echo "the job reported: $(grep '^message ' <<<"$out")" >&2
    exit 1
  fi
  grep -q '^peak_rss_kib ' <<<"$out" || { echo "the job did not finish" >&2; exit 1; }
  echo "$out"
}

echo "Data in $data: a ${size_mib} MiB pair ..."
make_pair "$data/original.bin" "$data/modified.bin" "$size_mib"

echo "Working copy against cp, ${size_mib} MiB, median of $reps runs each ..."
cp_times=() make_times=() rss=()
for _ in $(seq "$reps"); do
  start=$(now); cp "$data/original.bin" "$data/copy.bin"; end=$(now)
  cp_times+=("$(elapsed "$start" "$end")")
  rm -f "$data/copy.bin"
  out=$(job "$data/original.bin" "$data/modified.bin")
  make_times+=("$(field make_seconds <<<"$out")")
  rss+=("$(field peak_rss_kib <<<"$out")")
done
t_cp=$(printf '%s\n' "${cp_times[@]}" | median)
t_make=$(printf '%s\n' "${make_times[@]}" | median)
peak_rss=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)

# polls [writeback]: runs POLL_RUNS jobs; sets first_poll (jobs complete at the first poll after
# the patch was in place), at_one (jobs complete at the first poll after the click) and poll_lines.
polls() {
  first_poll=0 at_one=0 poll_lines=()
  for _ in $(seq "$poll_runs"); do
    out=$(job "$data/original.bin" "$data/modified.bin" "$@")
    # The watcher's polls come at whole seconds after its timer starts, as the click returns:
    # a job that completes at poll k is seen about k seconds after the click returned; it
    # completes at the first poll after the patch creator's end when the patch was in place
    # less than a second before (0.05 s more for the driver's own checks).
    line=$(awk -v mk="$(field make_seconds <<<"$out")" -v pt="$(field patch_seconds <<<"$out")" \
               -v jb="$(field job_seconds <<<"$out")" 'BEGIN {
      at = int(jb - mk + 0.5)
      printf "%d %d %8.3f %8.3f %8.3f %5d", (jb - pt < 1.05), (at <= 1), mk, pt, jb, at }')
    read -r first one rest <<<"$line"
    first_poll=$((first_poll + first)) at_one=$((at_one + one))
    poll_lines+=("$rest")
  done
}
echo "Completion of $poll_runs jobs, ${size_mib} MiB, then $poll_runs with writeback started ..."
polls
plain_first=$first_poll plain_one=$at_one plain_lines=("${poll_lines[@]}")
polls writeback

awk -v cp="$t_cp" -v mk="$t_make" -v mib="$size_mib" -v rss="$peak_rss" 'BEGIN {
  printf "\n%-46s %10s %10s\n", "", "seconds", "MiB/s"
  printf "%-46s %10.3f %10.0f\n", "cp of the original", cp, mib / cp
  printf "%-46s %10.3f %10.0f\n", "Make click (working copy, tool, start)", mk, mib / mk
  printf "working copy speed / cp speed: %.2f (goal: at least 0.80)\n", cp / mk
  printf "front-end peak resident memory, %d MiB job: %.1f MiB (goal: under 64)\n", mib, rss / 1024
}'
echo "Jobs on the ${size_mib} MiB pair, seconds from the click: click returned, patch in place, job complete; the poll it completed at"
printf '  %s\n' "${plain_lines[@]}"
echo "complete at the first poll after the patch creator's end: $plain_first of $poll_runs (goal: at least 9 of 10); at the first poll after the click: $plain_one"
echo "The same with the working copy's writeback started at the click:"
printf '  %s\n' "${poll_lines[@]}"
echo "complete at the first poll after the patch creator's end: $first_poll of $poll_runs (goal: at least 9 of 10); at the first poll after the click: $at_one"
