#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (library, patch creator, front-end core,
# Qt front-end), the page in the browser (WebAssembly, tested in headless chromium against the
# Linux build's patches) and the 32-bit Windows cross build, whose tests run under Wine in a
# virtual X display; then makes the Debian package, the page's zip and the Windows zip and checks
# them as installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/locale-env.sh
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset linux
cmake --build --preset linux -j "$jobs"
# The Qt tests need a display of some sort: they run on Qt's offscreen platform.
QT_QPA_PLATFORM=offscreen ctest --preset linux -j "$jobs"
# The Debian package, installed into a scratch root and used there by an ordinary user.
cpack --preset linux
scripts/check-packages.sh deb

scripts/build-web.sh
/usr/bin/python3 tests/web/page_test.py
cpack --preset web
scripts/check-packages.sh web

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
source scripts/wine-env.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset mingw -j 4
# The zip, unpacked and used under Wine.
cpack --preset mingw
scripts/check-packages.sh zip
