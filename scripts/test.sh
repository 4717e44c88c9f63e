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
# JOBS is how many compile at once (default: every core), TEST_JOBS how
# many tests run at once (scripts/test-jobs.sh). Here, unlike a user's
# build, a compiler warning fails the build.
#
# Each configuration is built once: the whole run builds and tests in the
# release's own folders (RELEASE_BUILD_ROOT, default build-release/:
# deb-amd64, windows, web, deb-arm64) with the release's flags, and the
# release then packages those builds instead of compiling them again. Its
# reproducibility check still builds everything a second time, afresh, and
# compares the bytes. --quick builds into build/ (BUILD_DIR), as run.sh.
# After the native build, its tests, package check, the page's build and
# its checks outside the browser and the sanitizers run beside the Windows
# and arm64 parts and the fuzzing (two lanes of about the same length);
# then the page in Chromium and the release, each alone.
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
# shellcheck source=scripts/test-jobs.sh
. ./scripts/test-jobs.sh

if [ "$quick" -eq 1 ]; then
  step "install" ./scripts/install-deps.sh --test
  # run.sh may have left build/ without them.
  step "build" ./scripts/build.sh -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=ON
  # shellcheck disable=SC2016 # expanded by the inner shell
  step "ctest" sh -c 'cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$1" --timeout 600' sh "$test_jobs"
  exit 0
fi

# The release's configuration (scripts/release-build.sh): the bytes depend
# on the sources and the commit's time alone, and the programs are built
# without debug information, as the .deb ships them.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=$(date +%s)
fi
export SOURCE_DATE_EPOCH
# The release compiles everything itself: no objects from a cache.
export CCACHE_DISABLE=1
builds=${RELEASE_BUILD_ROOT:-build-release}
export BUILD_DIR="$builds/deb-amd64" WINDOWS_BUILD_DIR="$builds/windows" \
  WEB_BUILD_DIR="$builds/web" ARM64_BUILD_DIR="$builds/deb-arm64"
# A build of another commit's time holds that time (the resource
# compiler's file dates) where nothing makes it build again: made afresh.
for folder in "$BUILD_DIR" "$WINDOWS_BUILD_DIR" "$WEB_BUILD_DIR" "$ARM64_BUILD_DIR"; do
  if [ "$(cat "$folder/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    echo "$SOURCE_DATE_EPOCH" >"$folder/source-date-epoch"
  fi
done
reproducible=-DKORVEX_REPRODUCIBLE=ON
# The programs' sources a few to a file, as the release builds them
# (not for Windows: its headers' macros take our names).
unity=-DCMAKE_UNITY_BUILD=ON
deb_flags="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
udev_dir=-DKORVEX_UDEV_RULES_DIR=/usr/lib/udev/rules.d

started=$(date +%s)
step "install" ./scripts/install-deps.sh --test
step "build" ./scripts/build.sh "$reproducible" "$unity" "$deb_flags" "$udev_dir"

# Two lanes at once from here: most of the cross builds' tests wait on
# Wine, Xvfb or qemu rather than compute, and the other lane's
# compiling fills that time. The cross lane's output is kept in a file
# and shown when both have ended.
native_lane() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  step "ctest" sh -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j "$1" --timeout 600' sh "$test_jobs"
  step "package check" ./packaging/check-deb.sh
  step "page outside the browser" ./scripts/test-web.sh --without-browser "$reproducible"
  step "sanitizers" ./scripts/sanitize.sh
}
cross_lane() {
  step "Windows under Wine" ./scripts/test-windows.sh "$reproducible"
  step "arm64 under qemu" ./scripts/test-arm64.sh "$reproducible" "$unity" "$deb_flags" "$udev_dir"
  step "fuzzing" ./scripts/fuzz.sh 20
}
cross_log="$builds/cross-lane.log"
lanes_started=$(date +%s)
(cross_lane) >"$cross_log" 2>&1 &
cross=$!
(native_lane) &
native=$!
failed=""
wait "$native" || failed="$failed native"
native_ended=$(date +%s)
wait "$cross" || failed="$failed cross"
echo "== the cross lane (Windows, arm64, fuzzing), from $cross_log:"
cat "$cross_log"
echo "== test.sh: the two lanes took $(($(date +%s) - lanes_started)) s" \
  "(native $((native_ended - lanes_started)) s)"
if [ -n "$failed" ]; then
  echo "test.sh: failed in the$failed lane; see above" >&2
  exit 1
fi

# The page's checks in Chromium wait on it with fixed bounds: they run
# alone, on the site built in the native lane.
step "browser (Chromium)" ./scripts/test-web.sh --browser-only "$reproducible"
step "release (signatures, SBOMs, manifests, reproducible)" \
  env RELEASE_BUILD_ROOT="$builds" RELEASE_REUSE_BUILDS=1 ./scripts/test-release.sh
echo "== test.sh: in all $(($(date +%s) - started)) s"
