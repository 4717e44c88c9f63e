#!/bin/sh
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs
# their tests under Wine, in a Wine prefix made for this run and removed
# after it: the core and sim suites through CTest, the dialog and the
# station window driven through their windows on a virtual X display, the
# installer installed and uninstalled silently, then the Win32 HID
# backend and korvex-update-cli.exe against emulated hidraw controllers
# (umockdev), when the Linux build (BUILD_DIR, default build) has the
# harness for it.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/build-windows.sh "$@"
# absolute DIR: DIR from the checkout's root, whichever way it was given.
absolute() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$root/$1" ;;
  esac
}
windows_dir=$(absolute "${WINDOWS_BUILD_DIR:-build-windows}")
linux_dir=$(absolute "${BUILD_DIR:-build}")
started=$(date +%s)

prefix=$(mktemp -d /tmp/korvex-wine.XXXXXX)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT INT TERM

echo "== Wine prefix $prefix"
wineboot -i >/dev/null 2>&1
# Without SDL, Wine's HID bus looks at hidraw nodes (read when the bus
# starts, so before any test starts Wine again).
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
  /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout 120 wineserver -w

echo "== core and sim suites under Wine"
(cd "$windows_dir" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 900)
timeout 60 wineserver -w

echo "== the dialog, driven through its window under Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  ./tests/windows/run-dialog-tests.sh "$windows_dir"
timeout 60 wineserver -w

echo "== the station window, driven through its window under Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  ./tests/windows/run-station-tests.sh "$windows_dir"
timeout 60 wineserver -w

echo "== the installer, silently"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  ./tests/windows/run-installer-tests.sh "$windows_dir"
timeout 60 wineserver -k >/dev/null 2>&1 || true

harness="$linux_dir/tests/wine/korvex_wine_hid_tests"
if [ -x "$harness" ]; then
  echo "== Win32 HID backend against emulated hidraw controllers"
  # The whole Wine process tree must start inside each test bed.
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  # The X server stays outside the test bed; Wine starts inside it.
  KORVEX_WINDOWS_BUILD="$windows_dir" KORVEX_SAMPLE_IMAGE="$linux_dir/sample-firmware.dat" \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    timeout -k 10 900 umockdev-wrapper "$harness"
else
  echo "note: $harness is not built; the Win32 HID backend was not tested"
fi
echo "== Wine tests: $(($(date +%s) - started)) s"
