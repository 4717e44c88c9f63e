#!/bin/sh
# Runs the built ctest suite ROUNDS times at full width (-j every core),
# then ROUNDS times pinned to two cores with as many busy loops beside it,
# and says which tests failed or hung in which round. A test that depends
# on the machine's speed or number of cores shows up here, not in CI.
#
#   ./scripts/stress-tests.sh [ROUNDS]     (default 10; build first)
#
# Not part of .ci/run: it takes ROUNDS times the suite, twice. Each failed
# round's whole ctest output is kept (in STRESS_LOGS, default a new
# temporary folder) and named at the end.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-10}
build_dir=${BUILD_DIR:-build}
[ -f "$build_dir/CTestTestfile.cmake" ] || {
  echo "stress-tests.sh: no build in $build_dir; run ./scripts/build.sh first" >&2
  exit 2
}
cores=$(nproc)
logs=${STRESS_LOGS:-$(mktemp -d -t korvex-stress.XXXXXX)}
mkdir -p "$logs"
hogs=""
stop_hogs() {
  for pid in $hogs; do kill "$pid" 2>/dev/null || true; done
  hogs=""
}
trap 'stop_hogs' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=0
run_rounds() { # NAME PREFIX...
  name=$1
  shift
  round=1
  while [ "$round" -le "$rounds" ]; do
    log="$logs/$name-$round.log"
    if (cd "$build_dir" && "$@" ctest -j "$jobs" --timeout 300 --output-on-failure) >"$log" 2>&1; then
      echo "$name round $round: passed"
    else
      failures=$((failures + 1))
      echo "$name round $round: FAILED"
      grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$log" || tail -20 "$log"
    fi
    round=$((round + 1))
  done
}

jobs=$cores
run_rounds "wide-j$cores"

if [ "$cores" -ge 2 ] && command -v taskset >/dev/null; then
  for _ in 1 2; do
    taskset -c 0,1 sh -c 'while :; do :; done' &
    hogs="$hogs $!"
  done
  jobs=2
  run_rounds "two-cores-loaded" taskset -c 0,1
  stop_hogs
else
  echo "stress-tests.sh: fewer than two cores or no taskset; the pinned rounds are skipped" >&2
fi

echo "stress-tests.sh: $failures failed round(s) of $((rounds * 2))"
if [ "$failures" -eq 0 ]; then
  rm -rf "$logs"
else
  echo "stress-tests.sh: the failed rounds' ctest output is in $logs" >&2
  exit 1
fi
