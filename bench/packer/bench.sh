#!/usr/bin/env bash
# Benchmark of the record packer alone (no files): the previous packer and the current one side
# by side on regular change patterns, with the optimum computed apart, then the peak memory of
# each on a large image, each pattern in a process of its own. Where the compiler builds 32-bit
# programs (-m32; g++-multilib on Debian), the current packer's 32-bit build is timed against the
# 64-bit one on every 2nd byte as well.
#
#   bench/packer/bench.sh            environment: SIZE_MIB (default 256), REPS (default 3),
#                                    MEM_MIB (default 1024; 0 skips the memory part)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
size_mib="${SIZE_MIB:-256}"
reps="${REPS:-3}"
mem_mib="${MEM_MIB:-1024}"
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
c++ -O2 -DNDEBUG -std=c++17 -I "$root/ppf/include" -I "$here" -o "$work/packer_bench" \
  "$here/packer_bench.cpp" "$here/previous_packer.cpp" "$root/ppf/src/packer.cpp"

"$work/packer_bench" "$size_mib" "$reps"

echo
if c++ -m32 -O2 -DNDEBUG -std=c++17 -I "$root/ppf/include" -I "$here" -o "$work/packer_bench32" \
     "$here/packer_bench.cpp" "$here/previous_packer.cpp" "$root/ppf/src/packer.cpp" 2>/dev/null; then
  # The "now ms" column of one run of the current packer on every 2nd byte.
  now_ms() { "$1" "$size_mib" 1 "every 2 bytes" current | awk '/^every 2 bytes/ {print $8}'; }
  t64=() t32=()
  for _ in $(seq "$reps"); do
    t64+=("$(now_ms "$work/packer_bench")")
    t32+=("$(now_ms "$work/packer_bench32")")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
  m64=$(median "${t64[@]}") m32=$(median "${t32[@]}")
  echo "32-bit build against 64-bit, every 2 bytes, median of $reps interleaved runs:"
  awk -v a="$m64" -v b="$m32" 'BEGIN {printf "  64-bit %.1f ms, 32-bit %.1f ms, 32/64 %.2fx\n", a, b, b / a}'
else
  echo "32-bit build skipped: this compiler does not build -m32 programs (g++-multilib)"
fi
[ "$mem_mib" -gt 0 ] || exit 0

source "$root/bench/common.sh"
data="$work"
echo
echo "peak resident memory, ${mem_mib} MiB image (the feed alone holds the generated runs):"
printf '%-24s %10s %10s %10s\n' "pattern" "feed KiB" "prev KiB" "now KiB"
for pattern in "every 2 bytes" "every 3 bytes" "every 16 bytes" "every 300 bytes" \
               "5 changed, 2 unchanged" "random vs random"; do
  feed=$(peak_rss_kib "$work/packer_bench" "$mem_mib" 1 "$pattern" feed)
  prev=$(peak_rss_kib "$work/packer_bench" "$mem_mib" 1 "$pattern" previous)
  now=$(peak_rss_kib "$work/packer_bench" "$mem_mib" 1 "$pattern" current)
  printf '%-24s %10s %10s %10s\n' "$pattern" "$feed" "$prev" "$now"
done
