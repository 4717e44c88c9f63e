#!/bin/sh
# Packs the Windows build (scripts/build-windows.sh) for users: the NSIS
# installer (makensis) and a portable .zip with the programs and a short
# README, into $WINDOWS_BUILD_DIR/packages.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh nsis zip
root=$(pwd)
windows_dir="$root/${WINDOWS_BUILD_DIR:-build-windows}"
version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out="$windows_dir/packages"
stage="$out/korvex-update-$version-windows-x64"

rm -rf "$stage"
mkdir -p "$stage"
cp "$windows_dir/src/platform/windows/dialog/korvex-update.exe" \
  "$windows_dir/src/cli/korvex-update-cli.exe" "$windows_dir/src/cli/korvex-update-station.exe" \
  packaging/windows/README.txt "$stage/"

zip_file="$out/korvex-update-$version-windows-x64.zip"
rm -f "$zip_file"
(cd "$out" && zip -q -r -X "$zip_file" "$(basename "$stage")")

makensis -V2 -DVERSION="$version" -DBINDIR="$stage" -DICON="$root/res/icons/korvex-update.ico" \
  -DOUTFILE="$out/korvex-update-$version-setup.exe" packaging/windows/korvex-update.nsi
ls -l "$zip_file" "$out/korvex-update-$version-setup.exe"
