#!/usr/bin/env bash
# Builds Drovane for Linux and opens its window.
#   scripts/run.sh [--virtual-display] [program arguments]
# With --virtual-display the window opens in a virtual X display of its own (installed first),
# for a machine without a desktop session; the program runs until it is closed or stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/locale-env.sh
groups=(linux)
virtual_display=false
if [ "${1:-}" = --virtual-display ]; then
  virtual_display=true
  groups+=(virtual-display)
  shift
fi
scripts/install-deps.sh "${groups[@]}"
cmake --preset linux
cmake --build --preset linux -j "$(nproc)" --target drovane
if $virtual_display; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" build/linux/frontend/qt/drovane "$@"
fi
exec build/linux/frontend/qt/drovane "$@"
