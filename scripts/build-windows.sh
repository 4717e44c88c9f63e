#!/bin/sh
# Cross-builds the Windows programs (x86-64, mingw-w64) and their tests
# into ./build-windows (or $WINDOWS_BUILD_DIR): korvex-update.exe (the
# dialog) in src/platform/windows/dialog/, korvex-update-cli.exe in src/cli/,
# one statically linked .exe each, then the installer and the zip in
# packages/. GoogleTest and libsodium are built first from
# Debian's sources with the cross compiler. Extra arguments go to CMake's
# configure step.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
root=$(pwd)
build_dir=${WINDOWS_BUILD_DIR:-build-windows}
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
deps="$root/$build_dir/deps"
jobs=${JOBS:-$(nproc)}

if [ ! -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for Windows (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$build_dir/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build_dir/googletest" -j "$jobs" >/dev/null
  cmake --install "$build_dir/googletest" >/dev/null
fi

# libsodium from Debian's source package, built once per build folder.
JOBS=$jobs ./scripts/build-sodium.sh mingw "$deps/sodium"

echo "== korvex-update for Windows ($build_dir)"
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_SODIUM_PREFIX="$deps/sodium" \
  -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" -DKORVEX_BUILD_GUI=OFF -DKORVEX_BUILD_LINUX_BACKEND=OFF \
  -DKORVEX_BUILD_BENCH=ON -DGTest_DIR="$deps/lib/cmake/GTest" "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs"

echo "== installer and portable zip"
WINDOWS_BUILD_DIR="$build_dir" ./scripts/package-windows.sh
