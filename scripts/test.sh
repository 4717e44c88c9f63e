#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then
# packages that build and checks the .deb, runs the suite again under the
# sanitizers, runs every fuzz target for a short while, runs the Windows
# build's tests under Wine, the page in Chromium and the arm64 build's
# tests under qemu, and last makes the release with throwaway keys and
# checks it and its reproducibility. Each part says how long it took.
#
#   ./scripts/test.sh          everything above (what CI runs)
#   ./scripts/test.sh --quick  install, build and ctest only, for the loop
#                              while working
#
# JOBS is how many compile or test at once (default: every core). Here,
# unlike a user's build, a compiler warning fails the build.
set -eu
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
--quick) quick=1 ;;
"") ;;
*)
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
  ;;
esac
export KORVEX_WERROR=ON

# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh

step "install" ./scripts/install-deps.sh
step "build" ./scripts/build.sh
step "ctest" sh -c 'cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600'
[ "$quick" -eq 0 ] || exit 0
step "package check" ./packaging/check-deb.sh
step "sanitizers" ./scripts/sanitize.sh
step "fuzzing" ./scripts/fuzz.sh 20
step "Windows under Wine" ./scripts/test-windows.sh
step "browser (Chromium)" ./scripts/test-web.sh
step "arm64 under qemu" ./scripts/test-arm64.sh
step "release (signatures, SBOMs, manifests, reproducible)" ./scripts/test-release.sh
