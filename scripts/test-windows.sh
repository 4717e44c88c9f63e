#!/bin/sh
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs
# their tests under Wine, in two groups at once, each in a Wine prefix (and
# so a wineserver) made for this run and removed after it: the core and sim
# suites through CTest, the station window driven through its window on a
# virtual X display and the installer installed and uninstalled silently;
# beside them the dialog driven through its window, then the Win32 HID
# backend and korvex-update-cli.exe against emulated hidraw controllers
# (umockdev), when the Linux build (BUILD_DIR, default build) has the
# harness for it. Most of that time is Wine starting and windows waiting,
# not computing. The second group's output is shown when both have ended.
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
# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh

prefix_a=$(mktemp -d /tmp/korvex-wine.XXXXXX)
prefix_b=$(mktemp -d /tmp/korvex-wine.XXXXXX)
prefixes="$prefix_a $prefix_b"
cleanup() {
  for p in $prefixes; do
    WINEPREFIX=$p timeout 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$p"
  done
}
trap cleanup EXIT INT TERM
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# use_prefix DIR: makes DIR a Wine prefix, the one of what follows.
use_prefix() {
  WINEPREFIX=$1
  export WINEPREFIX
  echo "== Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # Without SDL, Wine's HID bus looks at hidraw nodes (read when the bus
  # starts, so before any test starts Wine again).
  wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1
  timeout 120 wineserver -w
}
# Each group looks for a free display from its own number up: two
# xvfb-run -a started at the same moment could both take the first one.
on_display() {
  xvfb-run -a -n "$display_from" -s "-screen 0 1024x768x24 -dpi 96" "$@"
}

# The Wine suites one to a core (JOBS), not TEST_JOBS: with many more at
# once on two cores, a test program was once left half exited, a thread
# of it waiting on a pipe after its wineserver had gone, until ctest's
# time-out.
core_suites() {
  (cd "$windows_dir" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 900)
  timeout 60 wineserver -w
}
dialog() {
  on_display ./tests/windows/run-dialog-tests.sh "$windows_dir"
  timeout 60 wineserver -w
}
installer() {
  on_display ./tests/windows/run-installer-tests.sh "$windows_dir"
  timeout 60 wineserver -k >/dev/null 2>&1 || true
}
station_window() {
  on_display ./tests/windows/run-station-tests.sh "$windows_dir"
  timeout 60 wineserver -w
}
hid_backend() {
  harness="$linux_dir/tests/wine/korvex_wine_hid_tests"
  if [ ! -x "$harness" ]; then
    echo "note: $harness is not built; the Win32 HID backend was not tested"
    return 0
  fi
  # The whole Wine process tree must start inside each test bed.
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  # The X server stays outside the test bed; Wine starts inside it.
  KORVEX_WINDOWS_BUILD="$windows_dir" KORVEX_SAMPLE_IMAGE="$linux_dir/sample-firmware.dat" \
    on_display timeout -k 10 900 umockdev-wrapper "$harness"
}

group_a() {
  display_from=120
  use_prefix "$prefix_a"
  step "core and sim suites under Wine" core_suites
  step "the station window, driven through its window under Xvfb" station_window
  step "the installer, silently" installer
}
group_b() {
  display_from=160
  use_prefix "$prefix_b"
  step "the dialog, driven through its window under Xvfb" dialog
  step "Win32 HID backend against emulated hidraw controllers" hid_backend
}

group_b_log="$prefix_b.log"
# Started in the background, not as "(group_a) || ...": that would turn
# off set -e inside it, and the group would pass whenever its last part did.
(group_b) >"$group_b_log" 2>&1 &
b=$!
(group_a) &
a=$!
failed=""
wait "$a" || failed="$failed core/station/installer"
wait "$b" || failed="$failed dialog/HID"
echo "== the dialog and the HID backend, from $group_b_log:"
cat "$group_b_log"
rm -f "$group_b_log"
echo "== Wine tests: $(($(date +%s) - started)) s"
if [ -n "$failed" ]; then
  echo "test-windows.sh: failed under Wine:$failed; see above" >&2
  exit 1
fi
