#!/usr/bin/env bash
# Takes the screenshot of the Windows window for the README: builds drovane.exe if needed, runs
# it under Wine on a virtual X display, grabs the window and writes docs/screenshot-win32.png.
#   DROVANE_EXE=path/to/drovane.exe   use that program instead of building one
#   BUILD_DIR=build/mingw             the build folder to use (configured for mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshot-win32.png
caption="Drovane For Bigger Maps - Brain Child Of Orrintal"

if [ -n "${DROVANE_EXE:-}" ]; then
  exe=$DROVANE_EXE
else
  build=${BUILD_DIR:-build/mingw}
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build" --target drovane -j "${JOBS:-6}"
  exe=$build/frontend/win32/drovane.exe
fi
[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
mkdir -p docs
source scripts/wine-env.sh

# The program runs from a copy in an empty folder, so that nothing it might write lands in the
# tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/drovane.exe"
export WORK=$work OUT_ABS=$(realpath -m "$out") CAPTION=$caption
export X11_WINDOW=$PWD/scripts/x11-window.sh
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  . "$X11_WINDOW"
  cd "$WORK"
  wine drovane.exe & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  id=$(x11_window_id "$CAPTION" 150)
  [ -n "$id" ] || { echo "the window did not appear" >&2; exit 1; }
  sleep 1  # let it paint
  geometry=$(xwininfo -id "$id" | awk "
    /Absolute upper-left X/ { x = \$4 } /Absolute upper-left Y/ { y = \$4 }
    /Width:/ { w = \$2 } /Height:/ { h = \$2 }
    END { printf \"%dx%d+%d+%d\", w, h, x, y }")
  import -window root -crop "$geometry" +repage "$OUT_ABS"
'
echo "wrote $out"
