#!/bin/sh
# Configures and builds into ./build (or $BUILD_DIR). Extra arguments go to
# CMake's configure step.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
