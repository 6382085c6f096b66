#!/usr/bin/env bash
# Builds the page (the web preset, Debian's emscripten) into build/web/.
set -euo pipefail
cd "$(dirname "$0")/.."
# emscripten's JavaScript tools load Debian's node modules (acorn), which a node from elsewhere
# does not look for.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# Its cache of system libraries is built on first use: a folder of our own when the packaged one
# cannot be written.
if [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE="${EM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/drovane-emscripten}"
fi
cmake --preset web
cmake --build --preset web -j "${JOBS:-$(nproc)}"
