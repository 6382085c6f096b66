#!/usr/bin/env bash
# The Linux window as an X window manager sees it: started for real on a virtual X display with
# Qt's xcb platform, its properties read with xprop. It must be a normal window (so that it gets
# a taskbar button and Alt+Tab lists it), transient for no other window, kept off no taskbar, of
# a fixed size, and offer only moving and closing.
#   x11_frame.sh DROVANE_BIN
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export BIN=$bin WORK=$work
export X11_WINDOW=$(cd "$(dirname "$0")/../.." && pwd)/scripts/x11-window.sh
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  . "$X11_WINDOW"
  cd "$WORK"
  x11_wait_display 100 || { echo "FAILED: the virtual display $DISPLAY did not answer"; exit 1; }
  QT_QPA_PLATFORM=xcb "$BIN" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  id=$(x11_window_id "Drovane For Bigger Maps - Brain Child Of Orrintal" 100)
  [ -n "$id" ] || { echo "FAILED: the window did not appear"; exit 1; }
  sleep 0.5
  props=$(xprop -id "$id")
  fail=0
  check() {  # check WHAT COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
  }
  has() { grep -qE "$1" <<<"$props"; }
  lacks() { ! grep -qE "$1" <<<"$props"; }
  check "a normal window" has "^_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_NORMAL\$"
  check "transient for no window" lacks "^WM_TRANSIENT_FOR"
  check "not kept off the taskbar" lacks "_NET_WM_STATE_SKIP_TASKBAR"
  check "fixed minimum size" has "program specified minimum size: 415 by 106"
  check "fixed maximum size" has "program specified maximum size: 415 by 106"
  # _MOTIF_WM_HINTS: flags, functions, decorations, ... Functions: 0x8 minimize, 0x10 maximize,
  # 0x20 close.
  functions=$(sed -nE "s/^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = [^,]+, ([^,]+),.*/\1/p" <<<"$props")
  check "window functions are given" test -n "$functions"
  if [ -n "$functions" ]; then
    check "a close box" test $(( functions & 0x20 )) -ne 0
    check "no minimize or maximize box" test $(( functions & 0x18 )) -eq 0
  fi
  if [ $fail -ne 0 ]; then echo "$props" | grep -v "^[[:space:]]*0x\|█"; fi
  exit $fail
'
