# The timing helpers the benchmarks share; sourced, after `set -euo pipefail`. Each benchmark
# sets `reps` (rounds) and `data` (its folder) before it calls rounds or peak_rss_kib.
# wall_accept: exit codes a timed command may end with and still count (default: 0 alone).

# Wall time of a command, in seconds; its output is dropped.
wall() {
  local start end code=0
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || code=$?
  end=$(date +%s.%N)
  [[ " ${wall_accept:-0} " == *" $code "* ]] || { echo "failed ($code): $*" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# Peak resident memory of a command, in KiB.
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
