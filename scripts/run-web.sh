#!/usr/bin/env bash
# Builds the page into build/web/ and serves that folder on 127.0.0.1 at $PORT (default 8000).
# The page works just as well opened from disk: build/web/index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh web
scripts/build-web.sh
port="${PORT:-8000}"
echo "Drovane in the browser: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web
