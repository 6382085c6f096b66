#!/usr/bin/env bash
# Takes the screenshot of the Linux window for the README: builds `drovane` if needed, opens it
# on a virtual X display with Qt's xcb platform, grabs the window and writes
# docs/screenshot-linux.png.
#   DROVANE_BIN=path/to/drovane   use that program instead of building one
#   BUILD_DIR=build/linux         the build folder to use (configured with the linux preset)
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshot-linux.png
caption="Drovane For Bigger Maps - Brain Child Of Orrintal"

if [ -n "${DROVANE_BIN:-}" ]; then
  bin=$DROVANE_BIN
else
  build=${BUILD_DIR:-build/linux}
  if [ ! -f "$build/build.ninja" ]; then
    if [ "$build" = build/linux ]; then
      cmake --preset linux
    else
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
  fi
  cmake --build "$build" --target drovane -j "${JOBS:-6}"
  bin=$build/frontend/qt/drovane
fi
[ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
mkdir -p docs

# Everything below runs inside the virtual display; the program is started from an empty
# folder so that nothing it might write lands in the tree.
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$work"' EXIT
export DROVANE_BIN_ABS=$(realpath "$bin") OUT_ABS=$(realpath -m "$out") CAPTION=$caption
export X11_WINDOW=$PWD/scripts/x11-window.sh
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  . "$X11_WINDOW"
  cd "'"$work"'"
  QT_QPA_PLATFORM=xcb "$DROVANE_BIN_ABS" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  id=$(x11_window_id "$CAPTION" 100)
  [ -n "$id" ] || { echo "the window did not appear" >&2; exit 1; }
  sleep 1  # let the first paint finish
  import -window "$id" "$OUT_ABS"
'
echo "wrote $out"
