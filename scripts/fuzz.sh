#!/bin/sh
# Usage: scripts/fuzz.sh [SECONDS]
#
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan
# in build-fuzz/, and runs each target for SECONDS (default 60; JOBS of them
# at once, default every core) on its seed
# corpus (fuzz/corpus/<target>/), its kept crash inputs
# (fuzz/regressions/<target>/) and what earlier runs found
# (build-fuzz/corpus/<target>/). Exits non-zero when any target finds a
# crash, a hang, a leak or a broken invariant; the input is saved under
# build-fuzz/crashes/<target>/ and named on the way out. Logs go to
# build-fuzz/logs/<target>.log.
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*)
    echo "usage: $0 [SECONDS]" >&2
    exit 2
    ;;
esac

build_dir=build-fuzz
targets="fuzz_image fuzz_replies fuzz_exchanges fuzz_trace fuzz_records"
started=$(date +%s)

echo "== building the fuzz targets in $build_dir (clang, ASan, UBSan)"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_BUILD_FUZZ=ON -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_GUI=OFF \
  -DKORVEX_BUILD_LINUX_BACKEND=OFF -DKORVEX_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" >/dev/null
# shellcheck disable=SC2086 # the target list is meant to split
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target $targets >/dev/null

# Scripts of reply changes are short and each record counts, so they may
# grow to full length at once.
options() {
  case $1 in
    fuzz_exchanges) echo "-max_len=520 -len_control=0" ;; # byte 0, 64 records of 8 bytes
    *) echo "-max_len=20000" ;;
  esac
}

failed=""
marker="$build_dir/logs/run-started"
mkdir -p "$build_dir/logs"
touch "$marker"
# fuzz TARGET: runs TARGET for the time given; its exit status in
# logs/TARGET.status.
fuzz() {
  target=$1
  corpus="$build_dir/corpus/$target"
  crashes="$build_dir/crashes/$target"
  log="$build_dir/logs/$target.log"
  mkdir -p "$corpus" "$crashes"
  seeds="fuzz/corpus/$target"
  [ -d "fuzz/regressions/$target" ] && seeds="$seeds fuzz/regressions/$target"
  status=0
  # shellcheck disable=SC2046,SC2086 # options and seeds are lists
  "$build_dir/fuzz/$target" -max_total_time="$seconds" $(options "$target") \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" $seeds >"$log" 2>&1 || status=$?
  echo "$status" >"$build_dir/logs/$target.status"
}
# Each target is one process on one core: as many run at once as there
# are cores to give each a whole one (JOBS), so each gets the same time
# on a core as when they ran one after another.
jobs=${JOBS:-$(nproc)}
running=0
for target in $targets; do
  rm -f "$build_dir/logs/$target.status"
  echo "== $target: $seconds s"
  fuzz "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait
for target in $targets; do
  corpus="$build_dir/corpus/$target"
  log="$build_dir/logs/$target.log"
  status=$(cat "$build_dir/logs/$target.status" 2>/dev/null || echo 1)
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "== $target: executions ${executions:-?}, coverage ${coverage:-?}," \
    "corpus $(find "$corpus" -type f | wc -l) inputs, log $log"
  if [ "$status" -ne 0 ]; then
    failed="$failed $target"
    echo "   FINDING (exit $status); the end of the log:"
    tail -n 40 "$log" | sed 's/^/   | /'
  fi
done

echo "== done in $(($(date +%s) - started)) s"
if [ -n "$failed" ]; then
  echo "Findings in:$failed. The inputs that trigger them:"
  for target in $failed; do
    find "$build_dir/crashes/$target" -type f -newer "$marker" | sed 's/^/  /'
  done
  echo "Replay one with: $build_dir/fuzz/<target> <input>"
  echo "Keep each as a regression: copy it to fuzz/regressions/<target>/ (the ctest"
  echo "fuzz_replay.<target> tests replay that folder with every build)."
  exit 1
fi
