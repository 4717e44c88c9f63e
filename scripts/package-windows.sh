#!/bin/sh
# Packs the Windows build (scripts/build-windows.sh) for users: the NSIS
# installer (makensis) and a portable .zip with the programs and a short
# README, into OUT_DIR (default $WINDOWS_BUILD_DIR/packages).
#
#   scripts/package-windows.sh [OUT_DIR]
#
# KORVEX_WINDOWS_BINARIES=DIR packs the programs found in DIR (by the same
# names, e.g. signed copies) instead of the build's own.
#
# The maker's public key that the build was given (-DKORVEX_MAKER_KEY=FILE,
# or KORVEX_MAKER_KEY=FILE here) goes into keys\ beside the programs, where
# they look for the keys they trust.
#
# The same programs give the same bytes: every file gets the time
# SOURCE_DATE_EPOCH (default: the last commit's) and fixed permissions,
# the zip lists them in a fixed order without extra fields, and its times
# are taken in UTC.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh nsis zip python3
root=$(pwd)
windows_dir=${WINDOWS_BUILD_DIR:-build-windows}
case $windows_dir in
  /*) ;;
  *) windows_dir="$root/$windows_dir" ;;
esac
version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# shellcheck source=scripts/release/artefacts.sh
. ./scripts/release/artefacts.sh
zip_name=$(artefact portable)
out=${1:-$windows_dir/packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage="$out/${zip_name%.zip}"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "package-windows.sh: $root is not a git checkout; set SOURCE_DATE_EPOCH to the sources' time" >&2
    exit 2
  fi
fi

# What the installer and the zip ship, as built (relative to the build).
programs="src/platform/windows/dialog/korvex-update.exe src/cli/korvex-update-cli.exe src/cli/korvex-update-station.exe"

rm -rf "$stage"
mkdir -p "$stage"
for program in $programs; do
  if [ -n "${KORVEX_WINDOWS_BINARIES:-}" ]; then
    from="$KORVEX_WINDOWS_BINARIES/$(basename "$program")"
  else
    from="$windows_dir/$program"
  fi
  if [ ! -f "$from" ]; then
    if [ -n "${KORVEX_WINDOWS_BINARIES:-}" ]; then
      hint="KORVEX_WINDOWS_BINARIES must hold every program the packages ship"
    else
      hint="build it first (scripts/build-windows.sh)"
    fi
    echo "package-windows.sh: $from is missing or not a file; $hint" >&2
    exit 1
  fi
  cp "$from" "$stage/"
done
cp packaging/windows/README.txt "$stage/"
maker_key=${KORVEX_MAKER_KEY:-$(sed -n 's/^KORVEX_MAKER_KEY:[A-Z]*=//p' "$windows_dir/CMakeCache.txt" 2>/dev/null || true)}
if [ -n "$maker_key" ]; then
  case $maker_key in
    *.pub) ;;
    *) echo "package-windows.sh: the maker's key $maker_key is no minisign public key (*.pub)" >&2; exit 1 ;;
  esac
  # The name goes into the installer's script as it is.
  case $(basename "$maker_key") in
    *[!A-Za-z0-9\ ._\(\)-]*)
      echo "package-windows.sh: name the maker's key with letters, digits, spaces and . _ ( ) - only" >&2
      exit 1
      ;;
  esac
  if [ ! -f "$maker_key" ]; then
    echo "package-windows.sh: the maker's key $maker_key is missing or not a file" >&2
    exit 1
  fi
  mkdir -p "$stage/keys"
  cp "$maker_key" "$stage/keys/"
fi
# The runtimes linked into the programs (and NSIS's stub), with their terms.
python3 scripts/release/notices.py --kind windows --version "$version" --out "$stage/THIRD-PARTY-NOTICES.txt"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

zip_file="$out/$zip_name"
rm -f "$zip_file"
(cd "$out" && find "$(basename "$stage")" -type f | LC_ALL=C sort |
  TZ=UTC zip -q -X -D -@ "$zip_file")

setup="$out/$(artefact setup)"
# One installer in the folder, whatever an older build named it.
rm -f "$out"/korvex-update-*-setup.exe
# KORVEX_SIGN_UNINSTALLER=1 (the release, with its keys in the
# environment) signs the uninstaller inside the installer.
set --
if [ -n "${KORVEX_SIGN_UNINSTALLER:-}" ]; then
  set -- -DSIGN_UNINSTALLER="$root/scripts/release/sign-uninstaller.sh"
fi
if [ -n "$maker_key" ]; then
  set -- "$@" -DMAKER_KEY="$(basename "$maker_key")"
fi
makensis -V2 -DVERSION="$version" -DBINDIR="$stage" -DICON="$root/res/icons/korvex-update.ico" \
  -DOUTFILE="$setup" "$@" packaging/windows/korvex-update.nsi
touch -d "@$SOURCE_DATE_EPOCH" "$zip_file" "$setup"
ls -l "$zip_file" "$setup"
