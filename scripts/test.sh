#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then
# packages that build and checks the .deb, runs the suite again under the
# sanitizers, runs every fuzz target for a short while, runs the Windows
# build's tests under Wine, the page in Chromium and the arm64 build's
# tests under qemu, and last makes the release with throwaway keys and
# checks it and its reproducibility. Each part says how long it took.
set -eu
cd "$(dirname "$0")/.."

# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh

step "install" ./scripts/install-deps.sh
step "build" ./scripts/build.sh
step "ctest" sh -c 'cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600'
step "package check" ./packaging/check-deb.sh
step "sanitizers" ./scripts/sanitize.sh
step "fuzzing" ./scripts/fuzz.sh 20
step "Windows under Wine" ./scripts/test-windows.sh
step "browser (Chromium)" ./scripts/test-web.sh
step "arm64 under qemu" ./scripts/test-arm64.sh
step "release (signatures, SBOMs, manifests, reproducible)" ./scripts/test-release.sh
