#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then the
# suite again under the sanitizers, a short run of every fuzz target, and
# the Windows build's tests under Wine.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
./scripts/sanitize.sh
./scripts/fuzz.sh 20
./scripts/test-windows.sh
