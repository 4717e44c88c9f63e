#!/bin/sh
# Takes the Windows screenshots for the README under Wine + Xvfb, in
# English and Chinese: the dialog (korvex-update.exe) on the emulated
# controller, idle, during an update and after success, into
# docs/screenshots/win-{en,zh}-{idle,updating,done}.png; the station window
# (korvex-update-station.exe) on three emulated controllers, the second
# failing, idle, three mid-update and the results, into
# docs/screenshots/win-station-{en,zh}-{idle,updating,results}.png. Wine draws the
# title bar itself (there is no window manager). Needs the Windows build
# (scripts/build-windows.sh).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh imagemagick
root=$(pwd)
windows_dir="$root/${WINDOWS_BUILD_DIR:-build-windows}"
out="$root/docs/screenshots"
mkdir -p "$out"

work=$(mktemp -d /tmp/korvex-shots.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
timeout 120 wineserver -w
localedef -i zh_CN -f UTF-8 "$work/zh_CN.UTF-8" 2>/dev/null || true

driver="$windows_dir/tests/windows/korvex-dialog-driver.exe"
app=$(winepath -w "$windows_dir/src/platform/windows/dialog/korvex-update.exe")
image=$(winepath -w "$work/sample-firmware.dat")
timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image" >/dev/null

shoot() {
  lang=$1
  shift
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  LOCPATH="$work" LANG="$lang" LC_ALL="$lang" xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    timeout -k 10 300 wine "$driver" shoot "$app" --image "$image" "$@"
}

shoot en_US.UTF-8 --shots "$(winepath -w "$work")\\win-en"
shoot zh_CN.UTF-8 --chinese --shots "$(winepath -w "$work")\\win-zh"

station_driver="$windows_dir/tests/windows/korvex-station-driver.exe"
station=$(winepath -w "$windows_dir/src/cli/korvex-update-station.exe")
shoot_station() {
  lang=$1
  shift
  rm -f "$work/records.jsonl"
  record="$(winepath -w "$work")\\records.jsonl"
  # Wine started without the display (winepath) would keep it: end it first.
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  KORVEX_SIMULATE_FAILING=sim:controller2 LOCPATH="$work" LANG="$lang" LC_ALL="$lang" \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    timeout -k 10 300 wine "$station_driver" shoot "$station" --image "$image" \
    --record "$record" "$@"
}
shoot_station en_US.UTF-8 --shots "$(winepath -w "$work")\\win-station-en"
shoot_station zh_CN.UTF-8 --chinese --shots "$(winepath -w "$work")\\win-station-zh"
for bmp in "$work"/win-*.bmp; do
  convert "$bmp" "$out/$(basename "$bmp" .bmp).png"
done
ls -l "$out"/win-*.png
