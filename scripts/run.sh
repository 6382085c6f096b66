#!/usr/bin/env bash
# Builds Drovane for Linux and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
cmake --preset linux
cmake --build --preset linux -j "$(nproc)" --target drovane
exec build/linux/frontend/qt/drovane "$@"
