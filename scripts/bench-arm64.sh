#!/bin/sh
# Builds the flash benchmark for arm64 (Release, cross-built as
# scripts/build-arm64.sh does) into ./build-arm64-bench (or $BUILD_DIR) and
# runs it under qemu's user mode: wall time against the protocol's floor at
# 1 ms replies, and the CPU share. Extra arguments go to
# korvex-bench-flash (default: --runs 3).
#
# qemu translates every arm64 instruction, so the CPU share is several
# times the native one; the ratio to the floor shows whether the host's own
# path still fits between the controller's replies.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-arm64-bench}
ARM64_BUILD_DIR=$build_dir ./scripts/build-arm64.sh -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_GUI=OFF -DKORVEX_BUILD_LINUX_BACKEND=OFF \
  >/dev/null
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$(qemu-aarch64 --version | head -n 1)"
[ $# -gt 0 ] || set -- --runs 3
exec qemu-aarch64 -L / "$build_dir/bench/korvex-bench-flash" "$@"
