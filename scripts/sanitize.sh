#!/bin/sh
# Runs the in-process tests under AddressSanitizer + UBSan, then under
# ThreadSanitizer (the dialog, its workers and the emulated controller share
# state across threads). The umockdev tests are left out: umockdev's
# preload library and the sanitizers' runtimes do not mix well.
set -eu
cd "$(dirname "$0")/.."
for kind in address,undefined thread; do
  build_dir="build-sanitize-$(echo "$kind" | cut -d, -f1)"
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_BUILD_GUI=OFF \
    -DKORVEX_BUILD_BENCH=OFF -DKORVEX_BUILD_LINUX_BACKEND=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=$kind -fno-omit-frame-pointer" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  echo "== $kind"
  (cd "$build_dir" && ctest --output-on-failure -j "$(nproc)")
done
