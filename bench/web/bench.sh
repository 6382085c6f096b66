#!/usr/bin/env bash
# Benchmark of the page in headless chromium against native `ppfmake c` pinned to one processor
# (taskset -c 0), on the headline pair of bench/ppfmake (1 GiB, 10,000 scattered changed runs),
# files in the page cache; prints both medians and their ratio. Makes its own data and deletes
# it at the end. Build the page (scripts/build-web.sh) and the Linux ppfmake first.
#
#   bench/web/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: REPS (rounds, default 5), SIZE_MIB (default 1024), RUNS (default 10000),
#                PPFMAKE (default build/linux/ppfmake/ppfmake)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
data="${1:-${TMPDIR:-/tmp}}/drovane-web-bench"
ppfmake="${PPFMAKE:-$root/build/linux/ppfmake/ppfmake}"
[ -x "$ppfmake" ] || { echo "build ppfmake first (or set PPFMAKE)" >&2; exit 1; }
[ -f "$root/build/web/drovane-engine.js" ] || { echo "build the page first (scripts/build-web.sh)" >&2; exit 1; }
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
c++ -O2 -std=c++17 -I "$root/tests/support" -o "$data/make_pair" "$root/bench/ppfmake/make_pair.cpp" \
  "$root/tests/support/datagen.cpp"
"$data/make_pair" "$data/original.map" "$data/modified.map" $(( ${SIZE_MIB:-1024} << 20 )) \
  "runs:${RUNS:-10000}"
cat "$data/original.map" "$data/modified.map" > /dev/null  # into the page cache
echo "== ${SIZE_MIB:-1024} MiB pair, ${RUNS:-10000} changed runs"
/usr/bin/python3 "$here/bench.py" "$data/original.map" "$data/modified.map" \
  --ppfmake "$ppfmake" --reps "${REPS:-5}"
