#!/bin/sh
# Drives korvex-update.exe through its window under Wine, on the X display
# given (scripts/test-windows.sh runs it inside xvfb-run): idle in English,
# Chinese and German, a whole update, a declined confirmation, and closing during
# an update (stopped with OK, kept with Enter), the emulated controller kept
# between runs, a signed image. Usage: run-dialog-tests.sh WINDOWS_BUILD_DIR
set -eu
windows_dir=$1
driver="$windows_dir/tests/windows/korvex-dialog-driver.exe"
work=$(mktemp -d /tmp/korvex-dialog.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A wineserver started on another display would keep Wine's windows there.
timeout 30 wineserver -k >/dev/null 2>&1 || true
app=$(winepath -w "$windows_dir/src/platform/windows/dialog/korvex-update.exe")
image=$(winepath -w "$work/sample-firmware.dat")
timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image"
failed=0

drive() {
  timeout -k 10 300 wine "$driver" "$@" || failed=1
}

export LANG=en_US.UTF-8 LC_ALL=
drive idle "$app"
drive update "$app" --image "$image"
drive cancel "$app" --image "$image"
drive close "$app" --image "$image"
cp "$work/sample-firmware.dat" "$work/traced.dat"
drive trace-over-image "$app" --image "$(winepath -w "$work/traced.dat")"
drive close-enter "$app" --image "$image"
drive kept "$app" --image "$image"
KORVEX_SIMULATE_GONE_AT=finish drive unfinished "$app" --image "$image"
# A signed image, its key made here in the keys folder beside a copy of the
# program (the one .exe is all of it).
if command -v minisign >/dev/null 2>&1; then
  mkdir -p "$work/signed/keys"
  cp "$windows_dir/src/platform/windows/dialog/korvex-update.exe" "$work/signed/"
  minisign -G -f -W -p "$work/signed/keys/Korvex.pub" -s "$work/korvex.key" >/dev/null
  cp "$work/sample-firmware.dat" "$work/signed/fw.dat"
  minisign -S -s "$work/korvex.key" -m "$work/signed/fw.dat" >/dev/null
  drive signed "$(winepath -w "$work/signed/korvex-update.exe")" --image "$(winepath -w "$work/signed/fw.dat")"
else
  echo "note: minisign is not installed; the signed image was not tested"
fi

# Wine takes the user's language from the locale, which must exist; a
# locale of our own spares the system's configuration.
locales="$work/locales"
mkdir -p "$locales"
localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" 2>/dev/null || true
if [ -f "$locales/zh_CN.UTF-8/LC_CTYPE" ]; then
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  LOCPATH=$locales LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 drive idle "$app" --chinese
  LOCPATH=$locales LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 drive update "$app" --image "$image" --chinese
  timeout 30 wineserver -k >/dev/null 2>&1 || true
else
  echo "note: localedef could not make zh_CN.UTF-8; the Chinese dialog was not tested"
fi
# German, a language of the catalogue beyond the two the dialog began with:
# Windows' 0x0407 through Wine's locale, the window and the close question
# during an update.
localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2>/dev/null || true
if [ -f "$locales/de_DE.UTF-8/LC_CTYPE" ]; then
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  LOCPATH=$locales LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 drive idle "$app" --language de_DE
  LOCPATH=$locales LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 drive close "$app" --image "$image" --language de_DE
  timeout 30 wineserver -k >/dev/null 2>&1 || true
else
  echo "note: localedef could not make de_DE.UTF-8; the German dialog was not tested"
fi
exit $failed
