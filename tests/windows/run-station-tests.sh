#!/bin/sh
# Drives korvex-update-station.exe through its window under Wine, on the X
# display given (scripts/test-windows.sh runs it inside xvfb-run), with
# emulated controllers and real korvex-update-cli.exe children: the
# keyboard and the chooser, a whole bench run with a failing controller,
# results that stay, closing mid-update, a missing CLI, a broken image, a
# record file that cannot be written, a CLI that ends without a result;
# signed, tampered, untrusted and unsigned images with a trusted key; a
# bench run at 144 DPI; the first
# and a bench run in Chinese too.
# Usage: run-station-tests.sh WINDOWS_BUILD_DIR
set -eu
windows_dir=$1
driver="$windows_dir/tests/windows/korvex-station-driver.exe"
work=$(mktemp -d /tmp/korvex-station.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A wineserver started on another display would keep Wine's windows there.
timeout 30 wineserver -k >/dev/null 2>&1 || true
station="$windows_dir/src/cli/korvex-update-station.exe"
app=$(winepath -w "$station")
mkdir -p "$work/images" "$work/alone"
image=$(winepath -w "$work/images/sample-firmware.dat")
timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image"
# A file of the right name whose bytes are no image.
head -c 3000 /dev/urandom >"$work/images/broken.dat"
# The program without korvex-update-cli.exe beside it, and beside one that
# ends with 0 without the update's result.
cp "$station" "$work/alone/"
mkdir -p "$work/fake"
cp "$station" "$work/fake/"
cp "$windows_dir/tests/windows/korvex-fake-update-cli.exe" "$work/fake/korvex-update-cli.exe"
failed=0
n=0

drive() {
  n=$((n + 1))
  record=$(winepath -w "$work/records-$n.jsonl")
  timeout -k 10 300 wine "$driver" "$@" --record "$record" || failed=1
}

export LANG=en_US.UTF-8 LC_ALL=
export KORVEX_SIMULATE_FAILING=sim:controller2
drive keyboard "$app" --image "$image"
drive run "$app" --image "$image"
drive stays "$app" --image "$image"
drive close "$app" --image "$image"
drive endsession "$app" --image "$image"
drive killed "$app" --image "$image"
drive nocli "$(winepath -w "$work/alone/korvex-update-station.exe")" --image "$image"
drive broken "$app" --image "$(winepath -w "$work/images/broken.dat")"
drive norecord "$app" --image "$image"
cp "$work/images/sample-firmware.dat" "$work/images/recorded.dat"
drive recordimage "$app" --image "$(winepath -w "$work/images/recorded.dat")"
for prints in nothing garbage success; do
  export KORVEX_FAKE_CLI_PRINTS=$prints
  drive noresult "$(winepath -w "$work/fake/korvex-update-station.exe")" --image "$image"
done
unset KORVEX_FAKE_CLI_PRINTS
# Signed images, the key made here in the keys folder beside copies of the
# programs (the station's children check it again).
if command -v minisign >/dev/null 2>&1; then
  unset KORVEX_SIMULATE_FAILING
  signed="$work/signed"
  mkdir -p "$signed/keys"
  cp "$station" "$windows_dir/src/cli/korvex-update-cli.exe" "$signed/"
  minisign -G -f -W -p "$signed/keys/Korvex.pub" -s "$work/korvex.key" >/dev/null
  minisign -G -f -W -p "$work/stranger.pub" -s "$work/stranger.key" >/dev/null
  for name in fw tampered untrusted unsigned; do
    cp "$work/images/sample-firmware.dat" "$signed/$name.dat"
  done
  minisign -S -s "$work/korvex.key" -m "$signed/fw.dat" >/dev/null
  minisign -S -s "$work/korvex.key" -m "$signed/tampered.dat" >/dev/null
  printf x >>"$signed/tampered.dat"
  minisign -S -s "$work/stranger.key" -m "$signed/untrusted.dat" >/dev/null
  signed_app=$(winepath -w "$signed/korvex-update-station.exe")
  drive signed "$signed_app" --image "$(winepath -w "$signed/fw.dat")"
  drive tampered "$signed_app" --image "$(winepath -w "$signed/tampered.dat")"
  drive untrusted "$signed_app" --image "$(winepath -w "$signed/untrusted.dat")"
  drive required "$signed_app" --image "$(winepath -w "$signed/unsigned.dat")"
  export KORVEX_SIMULATE_FAILING=sim:controller2
else
  echo "note: minisign is not installed; signed images in the station window were not tested"
fi
# At 144 DPI (Wine's LogPixels, read when Wine starts): fonts made for it.
timeout 30 wineserver -k >/dev/null 2>&1 || true
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
timeout 60 wineserver -w
drive stays "$app" --image "$image"
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
timeout 60 wineserver -w

# Wine takes the user's language from the locale, which must exist; a
# locale of our own spares the system's configuration.
locales="$work/locales"
mkdir -p "$locales"
localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" 2>/dev/null || true
if [ -f "$locales/zh_CN.UTF-8/LC_CTYPE" ]; then
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  export LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
  drive keyboard "$app" --image "$image" --chinese
  drive stays "$app" --image "$image" --chinese
  timeout 30 wineserver -k >/dev/null 2>&1 || true
else
  echo "note: localedef could not make zh_CN.UTF-8; the Chinese station window was not tested"
fi
exit $failed
