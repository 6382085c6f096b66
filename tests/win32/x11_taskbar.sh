#!/bin/sh
# drovane.exe's window as the X window manager sees it under Wine: Wine keeps a window off the
# taskbar and out of Alt+Tab by marking its X window skip-taskbar and skip-switcher, which it
# does for a tool window without a taskbar button of its own.
#   x11_taskbar.sh DROVANE_EXE FOLDER       (on an X display, in the Wine set-up of the tests)
set -eu
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/x11-window.sh"
exe=$1 folder=$2
rm -rf "$folder"
mkdir -p "$folder"
cp "$exe" "$folder/drovane.exe"
cd "$folder"
wine drovane.exe >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
caption="Drovane For Bigger Maps - Brain Child Of Orrintal"
# Other cases may have windows of the same caption open: ours is the one of our process.
found=$(x11_window_id "$caption" 300 "$pid")
[ -n "$found" ] || { echo "FAILED: the window did not appear"; exit 1; }
sleep 0.5
state=$(xprop -id "$found" _NET_WM_STATE)
echo "$state"
case "$state" in
  *SKIP_TASKBAR*|*SKIP_SWITCHER*) echo "FAILED: the window is kept off the taskbar or Alt+Tab"; exit 1 ;;
esac
echo "passed"
