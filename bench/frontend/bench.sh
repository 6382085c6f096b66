#!/usr/bin/env bash
# Benchmark of the Linux front-end, driving whole jobs through the real window (Qt offscreen):
# - the working copy's write speed against `cp` of the same page-cached 1 GiB file, both timed
#   in this one run, interleaved, median of REPS runs each;
# - the front-end's peak resident memory during a job on 1 GiB files;
# - on a 64 MiB pair, how long after the patch creator's own run time the job completes (the
#   watcher polls once a second, so it should be done at the first poll after the end).
#
#   bench/frontend/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: BUILD_DIR (default build/bench-frontend), REPS (default 3), SIZE_MIB (default 1024),
#                JOBS (build jobs, default 6)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/bench-frontend}"
data="${1:-${TMPDIR:-/tmp}}/drovane-frontend-bench"
reps="${REPS:-3}"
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
  "$data/make_pair" "$1" "$2" "$(( $3 * 1024 * 1024 ))" 64
  cat "$1" "$2" > /dev/null  # into the page cache
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { awk -v k="$1" '$1 == k {print $2}'; }

# One job through the window; prints frontend_bench's lines, and fails on a message box.
job() {
  local out
  out=$("$bench" "$1" "$2" "$data/program")
  if grep -q '^message ' <<<"$out"; then
    echo "the job reported: $(grep '^message ' <<<"$out")" >&2
    exit 1
  fi
  grep -q '^peak_rss_kib ' <<<"$out" || { echo "the job did not finish" >&2; exit 1; }
  echo "$out"
}

echo "Data in $data: a ${size_mib} MiB pair and a 64 MiB pair ..."
make_pair "$data/original.bin" "$data/modified.bin" "$size_mib"
make_pair "$data/small-original.bin" "$data/small-modified.bin" 64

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

echo "Completion of a 64 MiB job ..."
small_cp="$data/small-original.bin.copy"
cp "$data/small-original.bin" "$small_cp"
start=$(now); "$ppfmake" c "$small_cp" "$data/small-modified.bin" "$data/small.ppf" > /dev/null; end=$(now)
t_tool=$(elapsed "$start" "$end")
rm -f "$small_cp" "$data/small.ppf"
out=$(job "$data/small-original.bin" "$data/small-modified.bin")
t_small_make=$(field make_seconds <<<"$out")
t_small_job=$(field job_seconds <<<"$out")

awk -v cp="$t_cp" -v mk="$t_make" -v mib="$size_mib" -v rss="$peak_rss" \
    -v tool="$t_tool" -v smk="$t_small_make" -v sjob="$t_small_job" 'BEGIN {
  printf "\n%-46s %10s %10s\n", "", "seconds", "MiB/s"
  printf "%-46s %10.3f %10.0f\n", "cp of the original", cp, mib / cp
  printf "%-46s %10.3f %10.0f\n", "Make click (working copy, tool, start)", mk, mib / mk
  printf "working copy speed / cp speed: %.2f (goal: at least 0.80)\n", cp / mk
  printf "front-end peak resident memory, %d MiB job: %.1f MiB (goal: under 64)\n", mib, rss / 1024
  # The first poll after the patch creator ends: it ends make + tool seconds after the click,
  # and the polls come at whole seconds after the click returns.
  first = smk + (int(tool) + 1)
  printf "64 MiB job: patch creator alone %.3f s, job complete after %.3f s, first poll after its end at %.3f s\n", tool, sjob, first
  printf "64 MiB job complete at the first poll after the end: %s\n", (sjob < first + 0.5) ? "yes" : "no"
}'
