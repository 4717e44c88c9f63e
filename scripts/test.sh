#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then
# packages that build and checks the .deb, runs the suite again under the
# sanitizers, runs every fuzz target for a short while, and runs the
# Windows build's tests under Wine.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
./packaging/check-deb.sh
./scripts/sanitize.sh
./scripts/fuzz.sh 20
./scripts/test-windows.sh
