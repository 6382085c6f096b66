#!/usr/bin/env bash
# Takes the screenshot of the page for the README: builds the page if needed, opens it from disk
# in headless chromium and writes the window's part of it to docs/screenshot-web.png.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/web/drovane-engine.js ] || scripts/build-web.sh
mkdir -p docs
/usr/bin/python3 - <<'PY'
import os, sys, tempfile
sys.path.insert(0, "tests/web")
import browser
downloads = tempfile.mkdtemp()
driver = browser.start_chromium(downloads)
try:
    driver.set_window_size(800, 600)
    browser.Page(driver, "file://" + os.path.abspath("build/web/index.html"), downloads)
    driver.find_element("css selector", "main").screenshot("docs/screenshot-web.png")
finally:
    browser.stop_chromium(driver)
    os.rmdir(downloads)
PY
echo "wrote docs/screenshot-web.png"
