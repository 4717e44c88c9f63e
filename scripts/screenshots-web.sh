#!/bin/sh
# Pictures of the page (idle, updating, done; English and Chinese) into
# docs/screenshots/web-*.png, taken by the browser tests in Chromium.
set -eu
cd "$(dirname "$0")/.."
KORVEX_WEB_SCREENSHOTS="$PWD/docs/screenshots" exec ./scripts/test-web.sh
