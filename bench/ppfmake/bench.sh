#!/usr/bin/env bash
# Benchmark of `ppfmake c` on page-cached images, every figure a ratio of times measured side
# by side in this one run (rounds that run each command once, in turn; medians of the rounds).
# Every figure is taken in two states of the page cache:
# - written: the pair just written, its pages in the cache in large blocks;
# - scattered: each file dropped from the cache and read back one 4 KiB page at a time in a
#   random order (scatter.cpp), as memory pressure leaves a cached file.
# The figures:
# - the headline pair (1 GiB, 10,000 scattered changed runs): `c` against `cmp` of two
#   identical copies, against the floors (floor.cpp: every byte of the pair compared on as many
#   threads as `c` uses, through whole-file maps, window maps and aligned pread; the best of
#   them is the one the goal counts) and against xdelta3; `c` against `c --no-check` (what
#   reading the patch back and checking it costs), `v` against the best floor, and `c -s`
#   (checksum lines) against `sha1sum` of the modified file; then the same pinned with taskset
#   to 1 and to 2 processors;
# - every change pattern on a smaller pair (256 MiB): `c` against the best floor of that pair
#   that also writes a file as large as the patch and makes it safe on the disk as `c` does,
#   `c` against `c --no-check`, and `c`'s peak resident memory (and the Windows build's under
#   Wine, when it is there);
# - the 32-bit builds on the patterns' pairs with 10,000 runs and every 2nd byte changed: a
#   `-m32` Linux build (made here; the row is skipped when it cannot be built) against the
#   64-bit one, and the Windows build under Wine against the 32-bit Linux one, each with its
#   start-up and end (`c` on 4 KiB files) taken out;
# - in the written state alone: `c -r` on pairs of different sizes (the headline pair with the
#   original or the modified file a tenth shorter) against what a window job does for them (a
#   working copy cut or extended to the modified file's length, then `c`), and the peak
#   resident memory on a pair of 5 GiB sparse files (holes, which the cache does not hold).
# Makes its own data and deletes it at the end.
#
#   bench/ppfmake/bench.sh [data folder]     (default: $TMPDIR or /tmp)
#   environment: PPFMAKE (the binary; default build/linux/ppfmake/ppfmake), REPS (rounds,
#                default 3), STATES (default "written scattered"), SIZE_MIB (headline pair,
#                default 1024), RUNS (default 10000), PATTERN_MIB (the patterns' pair, default
#                256), PATTERNS (default: all, e.g. "same runs:1000 every:2 changed:5:2"),
#                PIN (processor lists to pin to, default "0 0,1"), PARTS (default "headline
#                patterns builds resize sparse"), PPFMAKE_EXE (the Windows build; default
#                build/mingw/ppfmake/ppfmake.exe), BUILD32_DIR (the -m32 build, default
#                build/bench-m32), JOBS (its build jobs, default 6)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
data="${1:-${TMPDIR:-/tmp}}/ppfmake-bench"
reps="${REPS:-3}"
states="${STATES:-written scattered}"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-10000}"
pattern_mib="${PATTERN_MIB:-256}"
patterns="${PATTERNS:-same runs:1000 runs:100000 every:300 every:16 every:3 every:2 changed:5:2 random}"
pins="${PIN:-0 0,1}"
parts=" ${PARTS:-headline patterns builds resize sparse} "
ppfmake="${PPFMAKE:-$root/build/linux/ppfmake/ppfmake}"
ppfmake_exe="${PPFMAKE_EXE:-$root/build/mingw/ppfmake/ppfmake.exe}"
build32="${BUILD32_DIR:-$root/build/bench-m32}"
[ -x "$ppfmake" ] || { echo "build ppfmake first (or set PPFMAKE)" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "xdelta3 is needed (apt-get install xdelta3)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is needed (apt-get install util-linux)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
source "$root/bench/common.sh"
want() { [[ "$parts" == *" $1 "* ]]; }

mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
c++ -O2 -std=c++17 -I "$root/tests/support" -o "$data/make_pair" "$here/make_pair.cpp" \
  "$root/tests/support/datagen.cpp"
c++ -O3 -std=c++17 -pthread -o "$data/floor" "$here/floor.cpp"
c++ -O2 -std=c++17 -o "$data/scatter" "$here/scatter.cpp"
floor="$data/floor"
floors=(map window pread)

# The threads `c` compares on: one per usable processor, at most 6 (nproc honours taskset).
threads_for() { local n; n=$("$@" nproc); [ "$n" -gt 6 ] && n=6; echo "$n"; }
# The smallest of the named times, and its name: "seconds name".
best_of() { local n; for n in "$@"; do echo "${!n} $n"; done | sort -g | head -n 1; }

# settle <state> <file>...: leaves the files in that state of the cache; states come in the
# order written, scattered, so a pair is made (written) once and scattered after.
settle() {
  local state=$1; shift
  if [ "$state" = scattered ]; then "$data/scatter" "$@"; fi
}

# floor_specs <prefix> <threads> [<output> <bytes>]: round specs for the three floors.
floor_specs() {
  local prefix=$1 threads=$2 way; shift 2
  for way in "${floors[@]}"; do
    echo "f${way}=$prefix $floor $way $a $b $threads $*"
  done
}

a="$data/original.bin" b="$data/modified.bin" copy="$data/copy.bin" p="$data/patch.ppf"
bytes=$((size_mib * 1024 * 1024))
t=$(threads_for)
head_lines=() pinned_lines=()
if want headline; then
  echo "Headline pair: two ${size_mib} MiB images, $runs changed runs, in $data ..."
  "$data/make_pair" "$a" "$b" "$bytes" "runs:$runs"
  cp "$a" "$copy"
  "$ppfmake" c "$a" "$b" "$p" > /dev/null
  head_patch=$(stat -c %s "$p")
  for state in $states; do
    settle "$state" "$a" "$b" "$copy"
    echo "  $state: rounds: $reps; c compares on $t threads unpinned"
    mapfile -t fs < <(floor_specs "" "$t")
    rounds cmp="cmp $a $copy" c="$ppfmake c $a $b $p" "${fs[@]}" \
           floorw="$floor pread $a $b $t $data/floor.out $head_patch" \
           xd="xdelta3 -e -f -s $a $b $data/patch.xd" nocheck="$ppfmake c --no-check $a $b $p" \
           v="$ppfmake v $a $b $p" sums="$ppfmake c -s $a $b $data/sums.ppf" sha1sum="sha1sum $b"
    read -r best best_name < <(best_of T_fmap T_fwindow T_fpread)
    xd_bytes=$(stat -c %s "$data/patch.xd")
    rss=$(peak_rss_kib "$ppfmake" c "$a" "$b" "$p")
    rm -f "$data/sums.ppf" "$data/floor.out" "$data/patch.xd"
    head_lines+=("" "Headline pair, ${size_mib} MiB, $runs runs, $state, unpinned (c and floors on $t threads):")
    head_lines+=("$(printf '  %-40s %8.3f s\n' "cmp, two identical copies" "$T_cmp" "ppfmake c" "$T_c" \
      "floor, whole-file maps" "$T_fmap" "floor, window maps" "$T_fwindow" "floor, aligned pread" "$T_fpread" \
      "floor (pread), then the patch written" "$T_floorw" "xdelta3 -e -s" "$T_xd"
      printf '  ppfmake c / cmp        %7.3f   (goal: at most 0.25)\n' "$(ratio "$T_c" "$T_cmp")"
      printf '  ppfmake c / best floor %7.3f   (best: %s; goal: at most 1.15)\n' "$(ratio "$T_c" "$best")" "${best_name#T_f}"
      printf '  ppfmake c / floor with the patch written %7.3f\n' "$(ratio "$T_c" "$T_floorw")"
      printf '  xdelta3 / ppfmake c    %7.1f\n' "$(ratio "$T_xd" "$T_c")"
      printf '  patch bytes: ppfmake %d, xdelta3 %d; ppfmake c peak RSS %.1f MiB\n' \
        "$head_patch" "$xd_bytes" "$(ratio "$rss" 1024)"
      printf '  %-40s %8.3f s\n' "ppfmake c --no-check" "$T_nocheck" "ppfmake v" "$T_v" \
        "ppfmake c -s (checksum lines)" "$T_sums" "sha1sum of the modified file" "$T_sha1sum"
      printf '  c / c --no-check       %7.3f   (goal: at most 1.10)\n' "$(ratio "$T_c" "$T_nocheck")"
      printf '  v / best floor         %7.3f   (goal: at most 1.3)\n' "$(ratio "$T_v" "$best")"
      printf '  c -s / sha1sum         %7.3f   (goal: at most 1.2)' "$(ratio "$T_sums" "$T_sha1sum")")")
    for cpus in $pins; do
      pt=$(threads_for taskset -c "$cpus")
      mapfile -t fs < <(floor_specs "taskset -c $cpus" "$pt")
      rounds cmp="taskset -c $cpus cmp $a $copy" c="taskset -c $cpus $ppfmake c $a $b $p" "${fs[@]}"
      read -r best best_name < <(best_of T_fmap T_fwindow T_fpread)
      pinned_lines+=("$(printf '%-10s %-10s %7.3f %7.3f %7.3f %7.3f %7.3f   %6.3f %6.3f (%s)' \
        "$state" "$cpus" "$T_cmp" "$T_c" "$T_fmap" "$T_fwindow" "$T_fpread" \
        "$(ratio "$T_c" "$T_cmp")" "$(ratio "$T_c" "$best")" "${best_name#T_f}")")
    done
  done

  if want resize; then
    echo "c -r on pairs of different sizes, against a working copy followed by c ..."
    tenth=$((bytes / 10))
    short_a="$data/shorter_original.bin" short_b="$data/shorter_modified.bin" work="$data/work.tmp"
    head -c $((bytes - tenth)) "$a" > "$short_a"
    head -c $((bytes - tenth)) "$b" > "$short_b"
    cat "$a" "$b" > /dev/null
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
  fi
  rm -f "$a" "$b" "$copy" "$p"
fi

have_wine=
if command -v wine > /dev/null && [ -f "$ppfmake_exe" ]; then
  have_wine=1
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
  source "$root/scripts/wine-env.sh"
  # A server kept running, as on a desktop, so that no server start is in the times; it ends a
  # minute after the last run, and holds none of this script's output open meanwhile.
  wineserver -p60 < /dev/null > /dev/null 2>&1 || true
fi

pattern_lines=()
if want patterns; then
  echo "Patterns on ${pattern_mib} MiB pairs ..."
  for pattern in $patterns; do
    "$data/make_pair" "$a" "$b" $((pattern_mib * 1024 * 1024)) "$pattern"
    "$ppfmake" c "$a" "$b" "$p" > /dev/null  # the patch's size, for the floor
    pb=$(stat -c %s "$p")
    wine_rss=
    [ -z "$have_wine" ] || wine_rss=$(peak_rss_kib wine "$ppfmake_exe" c "$a" "$b" "$p.w")
    rm -f "$p.w"
    for state in $states; do
      settle "$state" "$a" "$b"
      mapfile -t fw < <(floor_specs "" "$t" "$data/floor.out" "$pb")
      mapfile -t fs < <(floor_specs "" "$t" | sed 's/^f/v/')
      rounds c="$ppfmake c $a $b $p" "${fw[@]}" "${fs[@]}" \
             nocheck="$ppfmake c --no-check $a $b $p" v="$ppfmake v $a $b $p"
      read -r best best_name < <(best_of T_fmap T_fwindow T_fpread)
      read -r vbest _ < <(best_of T_vmap T_vwindow T_vpread)
      rss=$(peak_rss_kib "$ppfmake" c "$a" "$b" "$p")
      pattern_lines+=("$(printf '%-13s %-9s %7.3f %7.3f %-6s %7.2f %11d %8.1f %8s %8.3f %8.2f %7.2f' \
        "$pattern" "$state" "$T_c" "$best" "${best_name#T_f}" "$(ratio "$T_c" "$best")" "$pb" \
        "$(ratio "$rss" 1024)" "${wine_rss:+$(ratio "$wine_rss" 1024)}" "$T_nocheck" \
        "$(ratio "$T_c" "$T_nocheck")" "$(ratio "$T_v" "$vbest")")")
      rm -f "$data/floor.out"
    done
    rm -f "$a" "$b" "$p"
  done
fi

build_lines=()
if want builds; then
  ppfmake32="$build32/ppfmake/ppfmake"
  echo "The 32-bit builds ..."
  # pkg-config looks in the 32-bit libraries' folder alone, so that libcrypto and zlib are the
  # i386 ones (and ISO 9660 listing, which the bench does not use, is left out).
  if { [ -f "$build32/CMakeCache.txt" ] ||
       PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
         cmake -S "$root" -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVANE_BUILD_QT=OFF \
         -DDROVANE_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
         -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu > "$data/build32.log" 2>&1; } &&
     cmake --build "$build32" -j "${JOBS:-6}" --target ppfmake >> "$data/build32.log" 2>&1; then
    :
  else
    ppfmake32=
    rm -rf "$build32"  # configured anew next time
    build_lines+=("32-bit Linux build: not measured (ppfmake does not build with -m32 here; it needs"
                  "  g++-multilib, libssl-dev:i386 and zlib1g-dev:i386; cmake said: $(tail -n 1 "$data/build32.log"))")
  fi
  [ -n "$have_wine" ] || build_lines+=("Wine: not measured (no wine or no $ppfmake_exe)")
  # Each build's start-up and end alone: c on a pair of 4 KiB files.
  head -c 4096 /dev/zero > "$data/tiny_a.bin"
  printf x | cat - "$data/tiny_a.bin" | head -c 4096 > "$data/tiny_b.bin"
  tiny="$data/tiny_a.bin $data/tiny_b.bin $data/tiny.ppf"
  for pattern in "runs:$runs" every:2; do
    [ -n "$ppfmake32" ] || [ -n "$have_wine" ] || break
    "$data/make_pair" "$a" "$b" $((pattern_mib * 1024 * 1024)) "$pattern"
    for state in $states; do
      settle "$state" "$a" "$b"
      specs=(l64="$ppfmake c $a $b $p" l64s="$ppfmake c $tiny")
      [ -z "$ppfmake32" ] || specs+=(l32="$ppfmake32 c $a $b $p.32" l32s="$ppfmake32 c $tiny")
      [ -z "$have_wine" ] || specs+=(wine="wine $ppfmake_exe c $a $b $p.w" wines="wine $ppfmake_exe c $tiny")
      rounds "${specs[@]}"
      line=$(printf '%-11s %-9s 64-bit %.3f s (start-up %.3f)' "$pattern" "$state" "$T_l64" "$T_l64s")
      if [ -n "$ppfmake32" ]; then
        cmp -s "$p" "$p.32" || { echo "the 32-bit build made another patch" >&2; exit 1; }
        line+=$(printf ', 32-bit %.3f s (%.3f), 32/64 %.2f (goal <= 1.3 on every:2)' "$T_l32" "$T_l32s" \
          "$(awk -v x="$T_l32" -v x0="$T_l32s" -v y="$T_l64" -v y0="$T_l64s" 'BEGIN {print (x - x0) / (y - y0)}')")
      fi
      if [ -n "$have_wine" ]; then
        cmp -s "$p" "$p.w" || { echo "the Windows build made another patch" >&2; exit 1; }
        # Against the 32-bit Linux build where there is one, else the 64-bit one.
        ref=l32 && [ -n "$ppfmake32" ] || ref=l64
        refs="T_${ref}s" refv="T_$ref"
        line+=$(printf ', Wine %.3f s (%.3f), Wine/%s %.2f (goal <= 1.2 against 32-bit)' "$T_wine" "$T_wines" \
          "${ref#l}" "$(awk -v x="$T_wine" -v x0="$T_wines" -v y="${!refv}" -v y0="${!refs}" 'BEGIN {print (x - x0) / (y - y0)}')")
      fi
      build_lines+=("$line")
    done
    rm -f "$a" "$b" "$p" "$p.32" "$p.w"
  done
  rm -f "$data"/tiny*
fi

sparse_line=
if want sparse; then
  echo "Two 5 GiB sparse images with $runs changed runs ..."
  "$data/make_pair" "$data/sparse_a.bin" "$data/sparse_b.bin" $((5 * 1024 * 1024 * 1024)) "sparse:$runs"
  sparse_rss=$(peak_rss_kib "$ppfmake" c "$data/sparse_a.bin" "$data/sparse_b.bin" "$data/sparse.ppf")
  sparse_line=$(printf 'ppfmake c peak RSS, 5 GiB sparse pair: %.1f MiB (goal: at most 48)' "$(ratio "$sparse_rss" 1024)")
  rm -f "$data"/sparse_*
fi

echo
echo "Machine: $(nproc) processors usable ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)); medians of $reps rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
[ ${#head_lines[@]} -eq 0 ] || printf '%s\n' "${head_lines[@]}"
if [ ${#pinned_lines[@]} -gt 0 ]; then
  echo
  echo "Headline pair pinned (seconds; floors compare every byte on as many threads as c):"
  printf '  %-10s %-10s %7s %7s %7s %7s %7s   %6s %6s\n' "cache" "cpus" "cmp" "c" "map" "window" \
    "pread" "c/cmp" "c/best"
  printf '  %s\n' "${pinned_lines[@]}"
  echo "  (goals: c/cmp at most 0.5, c/best floor at most 1.15)"
fi
if [ ${#pattern_lines[@]} -gt 0 ]; then
  echo
  echo "Patterns, ${pattern_mib} MiB (floor: every byte compared on $t threads while a file as large as the patch is written and synced):"
  printf '  %-13s %-9s %7s %7s %-6s %7s %11s %8s %8s %8s %8s %7s\n' "pattern" "cache" "c s" "floor s" \
    "way" "c/floor" "patch bytes" "RSS MiB" "Wine MiB" "no-check" "c/no-chk" "v/floor"
  printf '  %s\n' "${pattern_lines[@]}"
  echo "  (goals: c/floor at most 3, peak RSS at most 48 MiB and 64 MiB under Wine, c/no-check"
  echo "   at most 1.25, v/floor at most 1.3; v's floor here is the best comparison alone)"
fi
if [ ${#build_lines[@]} -gt 0 ]; then
  echo
  echo "Builds, ${pattern_mib} MiB pairs (ratios with each build's start-up and end taken out):"
  printf '  %s\n' "${build_lines[@]}"
fi
[ -z "$sparse_line" ] || { echo; echo "$sparse_line"; }
[ -z "${resize_line:-}" ] || { echo; echo "$resize_line"; }
