#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then the
# suite again under the sanitizers, and a short run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
./scripts/sanitize.sh
./scripts/fuzz.sh 20
