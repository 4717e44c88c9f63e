#!/bin/sh
# Builds the site (page, korvex.js, korvex.wasm, the service worker) into build-web/site (or
# $WEB_BUILD_DIR/site) with Debian's emscripten, installing it when missing,
# and says how large the site is compressed. WEB_TARGETS names more targets
# to build (scripts/bench-web.sh builds the flash benchmark so).
set -eu
cd "$(dirname "$0")/.."
build_dir=${WEB_BUILD_DIR:-build-web}

if ! command -v emcmake >/dev/null 2>&1; then
  ./scripts/install-deps.sh emscripten
fi
# Debian's emscripten runs its JavaScript tools with the node on PATH, which
# finds Debian's node modules (acorn) only through NODE_PATH when it is not
# Debian's own node.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# shellcheck source=scripts/emscripten-cache.sh
. ./scripts/emscripten-cache.sh

emcmake cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=MinSizeRel -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" \
  -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_GUI=OFF \
  -DKORVEX_BUILD_LINUX_BACKEND=OFF "$@" >/dev/null
# shellcheck disable=SC2086 # a list of target names
cmake --build "$build_dir" --target korvex-site ${WEB_TARGETS:-} -j "${JOBS:-$(nproc)}"

site="$build_dir/site"
total=0
for f in "$site"/*; do
  total=$((total + $(gzip -9c "$f" | wc -c)))
done
echo "build-web.sh: site in $site, $(du -cb "$site"/* | tail -1 | cut -f1) bytes, $total bytes gzip -9"
