#!/bin/sh
# Runs the flash benchmark of the Windows build under Wine, in a Wine
# prefix of its own: wall time against the protocol floor, as on Linux
# (scripts/bench.sh). Builds first when the Windows build is missing.
#
#   scripts/bench-windows.sh              # median of 3 runs, both images
#   FLASH_RUNS=5 scripts/bench-windows.sh
set -eu
cd "$(dirname "$0")/.."
build_dir=${WINDOWS_BUILD_DIR:-build-windows}
bench="$build_dir/bench/korvex-bench-flash.exe"
[ -x "$bench" ] || ./scripts/build-windows.sh
prefix=$(mktemp -d /tmp/korvex-wine-bench.XXXXXX)
export WINEPREFIX="$prefix" WINEDEBUG=-all
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
timeout 1800 wine "$bench" --runs "${FLASH_RUNS:-3}"
