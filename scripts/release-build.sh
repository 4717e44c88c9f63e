#!/bin/sh
# Builds every release artefact of the current checkout, unsigned, into
# OUT_DIR: no tests, no benchmarks.
#
#   scripts/release-build.sh OUT_DIR
#
#   korvex-update_V_amd64.deb, korvex-update_V_arm64.deb
#   korvex-update-V-windows-x64-setup.exe, korvex-update-V-windows-x64.zip
#   korvex-update-V-web.zip (the site)
#   windows/ (the programs that went into the installer and the zip)
#
# The build folders go under RELEASE_BUILD_ROOT (default build-release/ in
# the checkout) and are made afresh each time; with RELEASE_REUSE_BUILDS=1
# the folders already there are built on as they are (scripts/test.sh has
# built and tested them with these flags), so nothing is compiled twice.
# SOURCE_DATE_EPOCH (default:
# the last commit's time) is the time of every file and of every date the
# build writes, so two builds of one commit give the same bytes wherever
# and whenever they run (scripts/test-reproducible.sh checks that). JOBS is
# how many compile at once (default: every core).
set -eu
if [ $# -ne 1 ]; then
  echo "usage: scripts/release-build.sh OUT_DIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# shellcheck source=scripts/release/artefacts.sh
. ./scripts/release/artefacts.sh
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "release-build.sh: $root is not a git checkout; set SOURCE_DATE_EPOCH to the sources' time" >&2
    exit 2
  fi
fi
case $SOURCE_DATE_EPOCH in
  '' | *[!0-9]*)
    echo "release-build.sh: SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" >&2
    exit 2
    ;;
esac
export SOURCE_DATE_EPOCH
export JOBS="${JOBS:-$(nproc)}"
# A compiler cache hands back objects made elsewhere; the release compiles
# everything itself.
export CCACHE_DISABLE=1
builds=${RELEASE_BUILD_ROOT:-$root/build-release}
mkdir -p "$builds"
builds=$(cd "$builds" && pwd)
# The build folders below are wiped; OUT_DIR must lie outside them.
for folder in deb-amd64 deb-arm64 windows web; do
  case $out/ in
    "$builds/$folder"/*)
      echo "release-build.sh: OUT_DIR $out lies in the build folder $builds/$folder; choose another" >&2
      exit 2
      ;;
  esac
done
./scripts/install-deps.sh --test
reproducible=-DKORVEX_REPRODUCIBLE=ON
# The programs' sources compiled a few to a file: each header parsed once
# for several of them (not for Windows, whose headers' macros take our
# names, nor the page's few files).
unity=-DCMAKE_UNITY_BUILD=ON
# The .deb ships its programs stripped: their debug information would be
# compiled only to be thrown away (-g does not change the code).
deb_flags="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"

step() {
  echo "== release-build.sh: $1 ($(date -u +%T))" >&2
}
# fresh FOLDER: empties a build folder, unless it is to be reused.
fresh() {
  [ "${RELEASE_REUSE_BUILDS:-}" = 1 ] || rm -rf "$1"
}
# leave_out FOLDER OPTIONS: the options that leave tests and benchmarks
# out of a new build; a reused one keeps them (the next test run builds
# on it), and they do not change the programs.
leave_out() {
  folder=$1
  shift
  [ -f "$folder/CMakeCache.txt" ] || echo "$@"
}

step "amd64 .deb"
fresh "$builds/deb-amd64"
BUILD_DIR="$builds/deb-amd64" ./packaging/build-deb.sh "$reproducible" "$unity" "$deb_flags" >/dev/null

step "arm64 .deb"
fresh "$builds/deb-arm64"
BUILD_DIR="$builds/deb-arm64" ./packaging/build-deb.sh --arch arm64 "$reproducible" "$unity" "$deb_flags" >/dev/null

step "Windows programs, installer and zip"
fresh "$builds/windows"
JOBS=$JOBS ./scripts/build-sodium.sh mingw "$builds/windows/deps/sodium"
# shellcheck disable=SC2046 # a list of options
cmake -S . -B "$builds/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKORVEX_SODIUM_PREFIX="$builds/windows/deps/sodium" \
  -DCMAKE_BUILD_TYPE=Release -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" -DKORVEX_BUILD_GUI=OFF \
  -DKORVEX_BUILD_LINUX_BACKEND=OFF $(leave_out "$builds/windows" -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF) \
  "$reproducible" >/dev/null
cmake --build "$builds/windows" -j "$JOBS" >/dev/null
WINDOWS_BUILD_DIR="$builds/windows" ./scripts/package-windows.sh "$builds/windows/packages" >/dev/null

step "web site"
fresh "$builds/web"
# shellcheck disable=SC2046 # a list of options
WEB_BUILD_DIR="$builds/web" ./scripts/build-web.sh $(leave_out "$builds/web" -DKORVEX_BUILD_BENCH=OFF) "$reproducible" >/dev/null

step "into $out"
# Only this build's files: an older version's would pass for part of it.
rm -rf "$out/windows" "$out"/korvex-update*
mkdir -p "$out/windows"
for arch in amd64 arm64; do
  cp "$builds/deb-$arch/$(artefact deb "$arch")" "$out/"
done
packages="$builds/windows/packages"
cp "$packages/$(artefact setup)" "$packages/$(artefact portable)" "$out/"
# The programs that the installer and the zip ship, whichever they are.
cp "$packages/$(artefact portable | sed 's/\.zip$//')/"*.exe "$out/windows/"

web_zip="$out/$(artefact web)"
site="$builds/web/site"
python3 scripts/release/notices.py --kind web --version "$version" --out "$site/THIRD-PARTY-NOTICES.txt"
find "$site" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
find "$site" -type d -exec chmod 755 {} +
find "$site" -type f -exec chmod 644 {} +
rm -f "$web_zip"
(cd "$site" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$web_zip")

# Copies keep the same times, so the folder itself says nothing of when
# it was made.
find "$out" -maxdepth 1 -type f -name "korvex-update*" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
chmod 644 "$out"/korvex-update* "$out"/windows/*
touch -d "@$SOURCE_DATE_EPOCH" "$out"/windows/*
ls -l "$out" "$out/windows"
