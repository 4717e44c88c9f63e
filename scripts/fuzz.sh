#!/bin/sh
# Builds the fuzz targets with clang, AddressSanitizer and UBSan, and runs
# each for SECONDS (default 60). Crashes land in build-fuzz/crashes/; keep
# each one as a regression input in fuzz/corpus/<target>/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=build-fuzz
CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_BUILD_FUZZ=ON -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_GUI=OFF \
  -DKORVEX_BUILD_LINUX_BACKEND=OFF -DKORVEX_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target fuzz_image fuzz_replies
mkdir -p "$build_dir/crashes"
for target in fuzz_image fuzz_replies; do
  corpus="$build_dir/corpus/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/$target/* "$corpus/" 2>/dev/null || true
  echo "== $target ($seconds s)"
  "$build_dir/fuzz/$target" -max_total_time="$seconds" -max_len=20000 -timeout=20 \
    -artifact_prefix="$build_dir/crashes/$target-" "$corpus"
done
