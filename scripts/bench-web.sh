#!/bin/sh
# Builds the flash benchmark of the web build (the site's own code, -Os,
# Asyncify) into ./build-web (or $WEB_BUILD_DIR) and runs it under Node:
# wall time against the protocol's floor at 1 ms replies, and the CPU
# share. Extra arguments go to bench/web/flash_bench.mjs (default:
# --runs 3). Exits non-zero when an update fails or sends other requests
# than the image calls for; speed is for people to read.
#
# V8 compiles the whole module optimised before the first update
# (--no-liftoff); otherwise that update would also carry the background
# compilation a page does once, when it loads.
set -eu
cd "$(dirname "$0")/.."
export WEB_BUILD_DIR="${WEB_BUILD_DIR:-build-web}"
WEB_TARGETS=korvex-bench-flash-web ./scripts/build-web.sh >/dev/null
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
[ $# -gt 0 ] || set -- --runs 3
exec node --no-liftoff bench/web/flash_bench.mjs \
  "$WEB_BUILD_DIR/bench/web/korvex-bench-flash-web.js" "$@"
