#!/usr/bin/env bash
# Follows the README as a newcomer on a fresh Debian 12 machine would: in a root made here with
# debootstrap and entered with chroot, where no locale is set and no mount namespace can be made
# (the root is no mount point, as in many containers), as root with no input, from a clean clone
# of this repository's HEAD.
#   scripts/check-fresh-root.sh [folder]     (default: build/fresh-root; must be absent or empty)
# In order: the run command with --virtual-display (its window must come up and stay up, and
# the program print nothing), the Install section (the Debian package made and installed with
# apt, the Windows zip, cmake --install), then the test command. Each step's output goes to a
# log beside the folder; the end says which steps failed. Needs root (debootstrap is installed
# when missing); the Debian mirror is apt's own (DEBIAN_MIRROR to choose another), CHECK_CPUS (say 0-7) pins the runs to
# those processors. Takes about half an hour and a few GiB; the folder is kept for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
root=$(realpath -m "${1:-build/fresh-root}")

fail() {
  echo "check-fresh-root: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run it as root: it makes a root and mounts /proc, /sys and /dev in it"
command -v debootstrap >/dev/null || scripts/install-deps.sh fresh-root
if [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then
  fail "$root is not empty; remove it (after umount -R of what is mounted in it, if anything)"
fi

mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' |
           grep -v security | head -n 1 || true)
  [ -n "$mirror" ] || mirror=$(grep -hs '^deb ' /etc/apt/sources.list | awk '{print $2}' | head -n 1 || true)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
fi

mkdir -p "$root"
echo "check-fresh-root: debootstrap bookworm into $root from $mirror"
debootstrap bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  fail "debootstrap failed, see $root.debootstrap.log"
git clone --quiet "$repo" "$root/src"
git -C "$root/src" checkout --quiet "$(git rev-parse HEAD)"

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
for fs in sys dev; do
  mount --rbind "/$fs" "$root/$fs" && mounted+=("$root/$fs")
  mount --make-rslave "$root/$fs"
done

pin=()
[ -z "${CHECK_CPUS:-}" ] || pin=(taskset -c "$CHECK_CPUS")
# A shell in the root with nothing of this machine's environment: no LANG, no DISPLAY.
in_root() {
  "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /src && $1" </dev/null
}

failed=()
step() {
  local name=$1 log="$root.$1.log"
  echo "check-fresh-root: $name (log: $log)"
  if in_root "$2" >"$log" 2>&1; then
    echo "check-fresh-root: $name passed"
  else
    echo "check-fresh-root: $name FAILED; its log ends:"
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$name")
  fi
}

# The run command: built and started in a virtual display; the window must stay up for 15
# seconds, and what the program prints (after the build's last line) must be nothing. It is
# then stopped, which its shell reports as "Terminated".
step run '
set -e
scripts/run.sh --virtual-display >/tmp/run.out 2>&1 &
runner=$!
for _ in $(seq 1 3600); do
  ps -o comm= --ppid "$runner" | grep -qx drovane && break
  kill -0 "$runner" 2>/dev/null || { cat /tmp/run.out; echo "the run command ended"; exit 1; }
  sleep 1
done
sleep 15
program=$(ps -o pid=,comm= --ppid "$runner" | awk "\$2 == \"drovane\" {print \$1}")
[ -n "$program" ] || { cat /tmp/run.out; echo "the program did not stay up"; exit 1; }
kill "$program"
wait "$runner" || true
cat /tmp/run.out
printed=$(awk "/^\\[[0-9]+\\/[0-9]+\\] |^ninja: /{n=NR} {line[NR]=\$0} END{for(i=n+1;i<=NR;i++) print line[i]}" /tmp/run.out | grep -vx Terminated || true)
[ -z "$printed" ] || { echo "--- the program printed:"; echo "$printed"; exit 1; }
echo "the window stayed up; the program printed nothing"
'

# The Install section, as written (as root, without sudo, which a fresh root lacks).
step install-deb '
set -e
scripts/install-deps.sh linux && cmake --preset linux && cmake --build --preset linux && cpack --preset linux
apt install -y ./build/linux/packages/drovane_*_amd64.deb
ppfmake --version
test -x /usr/bin/drovane
'
step install-zip '
set -e
scripts/install-deps.sh windows && cmake --preset mingw && cmake --build --preset mingw && cpack --preset mingw
ls build/mingw/packages/drovane-*-win32.zip
'
step install-tree '
set -e
cmake --install build/linux --prefix /tmp/prefix
test -x /tmp/prefix/bin/drovane && test -x /tmp/prefix/bin/ppfmake
'

# The test command; then which tests did not run, and why.
step test-all 'scripts/test-all.sh'
grep -h -E '\*\*\*Skipped|SKIPPED' "$root.test-all.log" | sed 's/^/check-fresh-root: skipped: /' | sort -u || true

if [ ${#failed[@]} -gt 0 ]; then
  echo "check-fresh-root: failed: ${failed[*]}"
  exit 1
fi
echo "check-fresh-root: every step passed"
