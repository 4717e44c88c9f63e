#!/bin/sh
# Installs the Windows installer silently under Wine (WINEPREFIX), checks
# what it put where (and what the portable zip holds), runs the installed program (its log must go to the
# user's folder, not beside it; the dialog starts when there is a
# display), and uninstalls silently; then the same with the maker's key.
# Usage: run-installer-tests.sh WINDOWS_BUILD_DIR
set -eu
windows_dir=$1
setup=$(ls "$windows_dir"/packages/korvex-update-*-setup.exe)
drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/Korvex Update"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvex Update'
failed=0
check() {
  if eval "$1"; then :; else
    echo "FAILED: $2"
    failed=1
  fi
}

echo "== silent install"
timeout 120 wine "$setup" /S
timeout 60 wineserver -w
for f in korvex-update.exe korvex-update-cli.exe korvex-update-station.exe README.txt \
  THIRD-PARTY-NOTICES.txt uninstall.exe; do
  check '[ -f "$installed/$f" ]' "$f is installed"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
check '[ -f "$menu/Korvex Update.lnk" ]' "the Start-menu shortcut exists"
check '[ -f "$menu/Korvex Update Station.lnk" ]' "the station's Start-menu shortcut exists"
check 'wine reg query "$key" /v UninstallString >/dev/null 2>&1' "the uninstall entry exists"

zip=$(ls "$windows_dir"/packages/korvex-update-*-windows-x64.zip)
for f in korvex-update.exe korvex-update-cli.exe korvex-update-station.exe README.txt THIRD-PARTY-NOTICES.txt; do
  check 'python3 -m zipfile -l "$zip" | grep -q "/$f "' "the portable zip holds $f"
done

echo "== the installed program"
work=$(mktemp -d /tmp/korvex-installed.XXXXXX)
image=$(winepath -w "$work/sample.dat")
timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image" >/dev/null
log_dir=$(find "$drive_c/users" -maxdepth 3 -type d -path '*AppData/Local' | head -n 1)
rm -f "$log_dir/Korvex Update/1.txt"
check 'timeout 120 wine "C:\\Program Files\\Korvex Update\\korvex-update-cli.exe" --simulate --yes \
  flash "$image" >"$work/out.txt" 2>&1' "the installed program flashes the emulated controller"
check 'grep -q "Updated successful!" "$work/out.txt"' "it reports success"
check '[ -f "$log_dir/Korvex Update/1.txt" ]' "its log goes to %LOCALAPPDATA%\\Korvex Update"
check '[ ! -e "$installed/1.txt" ]' "no log beside the installed program"
# Started by its 8.3 short path (a shortcut or a script may name it so), it
# is still the installed copy.
printf '@for %%%%I in ("C:\\Program Files\\Korvex Update\\korvex-update-cli.exe") do @echo %%%%~sI\r\n' \
  >"$work/short.bat"
short=$(timeout 60 wine cmd /c "$(winepath -w "$work/short.bat")" | tr -d '\r')
check 'case "$short" in *"~"*) true ;; *) false ;; esac' "the installed program has a short path ($short)"
check 'timeout 120 wine "$short" --simulate --yes flash "$image" >"$work/out.txt" 2>&1' \
  "the installed program started by its short path flashes"
check '[ ! -e "$installed/1.txt" ]' "no log beside the installed program started by its short path"
rm -rf "$work"
if [ -n "${DISPLAY:-}" ]; then
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  timeout -k 10 120 wine "$windows_dir/tests/windows/korvex-dialog-driver.exe" idle \
    'C:\Program Files\Korvex Update\korvex-update.exe' || failed=1
  # The installed station finds the installed CLI beside itself.
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  image=$(winepath -w "$(mktemp -d /tmp/korvex-installed.XXXXXX)/sample-firmware.dat")
  timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image" >/dev/null
  KORVEX_SIMULATE_FAILING=sim:controller2 \
    timeout -k 10 300 wine "$windows_dir/tests/windows/korvex-station-driver.exe" stays \
    'C:\Program Files\Korvex Update\korvex-update-station.exe' --image "$image" \
    --record "$(winepath -w "$(dirname "$(winepath -u "$image")")/records.jsonl")" || failed=1
  rm -rf "$(dirname "$(winepath -u "$image")")"
fi

echo "== silent uninstall"
timeout 120 wine "$installed/uninstall.exe" /S
# The uninstaller finishes from a copy of itself.
timeout 60 wineserver -w
check '[ ! -e "$installed" ]' "the program folder is gone"
check '[ ! -e "$menu/Korvex Update.lnk" ]' "the shortcut is gone"
check '[ ! -e "$menu/Korvex Update Station.lnk" ]' "the station's shortcut is gone"
check '! wine reg query "$key" >/dev/null 2>&1' "the uninstall entry is gone"
# Packed with the maker's key: keys\ beside the programs, in the zip and
# installed, trusted by the installed program, gone with it (a key added
# there by hand stays).
if command -v minisign >/dev/null 2>&1; then
  echo "== the maker's key"
  work=$(mktemp -d /tmp/korvex-keyed.XXXXXX)
  minisign -G -f -W -p "$work/Korvex Maker.pub" -s "$work/maker.key" >/dev/null
  KORVEX_MAKER_KEY="$work/Korvex Maker.pub" WINDOWS_BUILD_DIR="$windows_dir" \
    ./scripts/package-windows.sh "$work/packages" >/dev/null
  check 'python3 -m zipfile -l "$work"/packages/*.zip | grep "/keys/Korvex Maker.pub " >/dev/null' \
    "the portable zip holds keys/Korvex Maker.pub"
  timeout 120 wine "$(ls "$work"/packages/*-setup.exe)" /S
  timeout 60 wineserver -w
  check 'cmp -s "$installed/keys/Korvex Maker.pub" "$work/Korvex Maker.pub"' \
    "the maker's key is installed in keys"
  timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$(winepath -w "$work/fw.dat")" >/dev/null
  minisign -S -s "$work/maker.key" -m "$work/fw.dat" >/dev/null
  check 'timeout 120 wine "C:\\Program Files\\Korvex Update\\korvex-update-cli.exe" inspect \
    "$(winepath -w "$work/fw.dat")" 2>&1 | grep "signature: signed by Korvex Maker (key " >/dev/null' \
    "the installed program trusts it"
  echo "untrusted comment: added by hand" >"$installed/keys/mine.pub"
  timeout 120 wine "$installed/uninstall.exe" /S
  timeout 60 wineserver -w
  check '[ ! -e "$installed/keys/Korvex Maker.pub" ] && [ -f "$installed/keys/mine.pub" ]' \
    "the uninstaller removes the maker's key and keeps one added by hand"
  rm -rf "$installed" "$work"
else
  echo "note: minisign is not installed; the maker's key in the installer was not tested"
fi
[ $failed -eq 0 ] && echo "installer: passed" || echo "installer: FAILED"
exit $failed
