#!/bin/sh
# Cross-builds the Linux programs for arm64 (aarch64) and their tests into
# ./build-arm64 (or $ARM64_BUILD_DIR), warnings as errors: the dialog in
# src/platform/qt/, korvex-update-cli in src/cli/, the benchmarks in bench/.
# Installs what is missing first: Debian's cross compilers, qemu's user
# mode (it runs the arm64 programs here) and the arm64 libraries beside the
# host's (multiarch). Extra arguments go to CMake's configure step; JOBS
# is how many compile at once (default: every core).
set -eu
cd "$(dirname "$0")/.."
build_dir=${ARM64_BUILD_DIR:-build-arm64}

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "== adding the arm64 architecture to dpkg" >&2
  $SUDO dpkg --add-architecture arm64
fi
# The arm64 libraries must be the same versions as the host's (multiarch);
# installing them may bring the host's up to date first.
./scripts/install-deps.sh crossbuild-essential-arm64 qemu-user \
  libudev-dev:arm64 libsodium-dev:arm64 libcurl4-openssl-dev:arm64 qt6-base-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64

echo "== korvex-update for arm64 ($build_dir)"
# The hidraw tests need umockdev's LD_PRELOAD library inside the tested
# process; under qemu it would be loaded into the emulator instead, so
# they are not built here.
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" -DKORVEX_TEST_UMOCKDEV=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
