#!/bin/sh
# Serves the site that build-web.sh built on http://127.0.0.1:PORT/ (8080
# unless given) for use in a Chromium-based browser on this computer;
# WebHID needs HTTPS or 127.0.0.1. Builds it first when missing.
set -eu
cd "$(dirname "$0")/.."
port=${1:-8080}
site="${WEB_BUILD_DIR:-build-web}/site"
[ -f "$site/korvex.wasm" ] || ./scripts/build-web.sh
echo "Open http://127.0.0.1:$port/ in Chrome, Edge or Chromium (Ctrl+C stops)."
exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
