#!/bin/sh
# Builds the benchmarks in Release and runs them all: flash time against
# the protocol floor, host cost per exchange, CPU while waiting, checksums,
# start-up, flash --all against several controllers and a soak of 1000
# updates. Prints each figure next to its
# target. Speed is reported here, never asserted by the test suite.
#
#   scripts/bench.sh                 # build into ./build-bench, run all
#   BUILD_DIR=/tmp/b scripts/bench.sh
#   FLASH_RUNS=5 STARTUP_RUNS=30 FLEET_RUNS=5 STATION_UPDATES=200 scripts/bench.sh
#   CMAKE_ARGS="-DKORVEX_BUILD_GUI=OFF" scripts/bench.sh
#
# Exits 0 when every benchmark ran and every exchange count matched the
# protocol; a missed speed target is printed, not turned into a failure.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
flash_runs=${FLASH_RUNS:-3}
startup_runs=${STARTUP_RUNS:-20}
fleet_runs=${FLEET_RUNS:-3}
station_updates=${STATION_UPDATES:-1000}
status=0

section() { printf '\n== %s ==\n' "$1"; }

section "build ($build_dir, Release)"
# shellcheck disable=SC2086 # CMAKE_ARGS is a list of arguments on purpose
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" \
  --target korvex-bench-flash korvex-bench-host korvex-bench-run korvex-soak >/dev/null
# The front ends are only needed for the start-up figures; a front end that
# does not build is reported below as absent, not as a benchmark failure,
# and a binary left over from an earlier build is not timed in its place.
built=""
for target in korvex-update-cli korvex-update; do
  if cmake --build "$build_dir" --target help 2>/dev/null | grep -q "\.\.\. $target\$"; then
    if cmake --build "$build_dir" -j "$(nproc)" --target "$target" >/dev/null 2>&1; then
      built="$built $target"
    else
      echo "note: $target did not build; its start-up figures are skipped"
    fi
  fi
done
is_built() { case " $built " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

bench="$build_dir/bench"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"

section "host cost per exchange and checksums (Google Benchmark, zero latency)"
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
if "$bench/korvex-bench-host" --benchmark_format=csv --benchmark_min_time=0.5 >"$csv" 2>/dev/null; then
  # name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
  awk -F, '
    /^"BM_/ {
      name = $1; gsub(/"|\/real_time/, "", name)
      if (name ~ /Exchange/) {
        verdict = ($7 >= 50000) ? "ok" : "MISSED"
        printf "%-28s %12.0f exchanges/s   target >= 50000   %s\n", name, $7, verdict
      } else {
        printf "%-28s %12.2f us per 4096 bytes (%.0f MB/s)\n", name, $3 / 1000, $6 / 1e6
      }
    }' "$csv"
else
  echo "korvex-bench-host failed:"
  cat "$csv"
  status=1
fi

section "flash time against the protocol floor, CPU while waiting (median of $flash_runs)"
if ! "$bench/korvex-bench-flash" --runs "$flash_runs"; then
  echo "korvex-bench-flash reported a failed update or an exchange count MISMATCH"
  status=1
fi

section "start-up (median of $startup_runs runs, one warm-up)"
# What any process costs to start here: a floor for the figures below.
"$bench/korvex-bench-run" --runs "$startup_runs" -- true |
  awk '{ sub(/median_ms=/, "", $2); printf "%-40s %8s ms   (process start on this machine)\n", "true", $2 }'

# startup LABEL MAX_MS MAX_KIB(or -) RUN-ARGS... -- COMMAND...
startup() {
  label=$1 max_ms=$2 max_kib=$3
  shift 3
  if ! line=$("$bench/korvex-bench-run" --runs "$startup_runs" "$@"); then
    echo "$label: did not run cleanly (see above)"
    status=1
    return
  fi
  echo "$line" | awk -v label="$label" -v max_ms="$max_ms" -v max_kib="$max_kib" '{
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    verdict = (v["median_ms"] <= max_ms) ? "ok" : "MISSED"
    printf "%-40s %8.2f ms   target <= %s ms   %s\n", label, v["median_ms"], max_ms, verdict
    if (max_kib != "-") {
      verdict = (v["rss_kib"] <= max_kib) ? "ok" : "MISSED"
      printf "%-40s %8.1f MB   target <= %d MB   %s\n", label " peak RSS", v["rss_kib"] / 1024, max_kib / 1024, verdict
    }
  }'
}

cli="$build_dir/src/cli/korvex-update-cli"
if is_built korvex-update-cli && [ -x "$cli" ]; then
  # 3: no controller connected, the usual answer on a build machine.
  startup "korvex-update-cli list" 20 - --ok-exit 0,3 -- "$cli" list
else
  echo "skipped: korvex-update-cli list: not built in $build_dir; no figure"
fi

gui="$build_dir/src/platform/qt/korvex-update"
if is_built korvex-update && [ -x "$gui" ]; then
  export QT_QPA_PLATFORM=offscreen
  startup "korvex-update --simulate (first paint)" 150 51200 \
    -- "$gui" --simulate --exit-after-first-paint
else
  echo "skipped: korvex-update --simulate --exit-after-first-paint: not built in $build_dir; no figure"
fi

section "flash --all: 1, 2, 4 and 8 emulated controllers (median of $fleet_runs)"
# One child process per controller, each with the product's timing and
# 1 ms replies; the wall time of the whole run against one plain update.
if is_built korvex-update-cli && [ -x "$cli" ] &&
  cmake --build "$build_dir" --target sample_image >/dev/null 2>&1; then
  image="$build_dir/sample-firmware.dat"
  fleet() {
    "$bench/korvex-bench-run" --runs "$fleet_runs" --timeout 300 -- \
      "$cli" --simulate --simulate-reply-ms 1 --yes "$@" "$image"
  }
  if one=$(fleet flash); then
    echo "$one" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%-28s %9.0f ms   cpu %6.0f ms\n", "one plain update", v["median_ms"], v["cpu_ms"] }'
    for n in 1 2 4 8; do
      if ! line=$(fleet --simulate-controllers "$n" flash --all); then
        echo "flash --all with $n: did not run cleanly (see above)"
        status=1
        continue
      fi
      printf '%s %s\n' "$one" "$line" | awk -v n="$n" '{
        split($2, a, "="); split($6, b, "="); oneWall = a[2]; oneCpu = b[2]
        split($8, c, "="); split($12, d, "="); wall = c[2]; cpu = d[2]
        ratio = wall / oneWall
        target = (n == 4) ? 1.10 : (n == 8) ? 1.25 : 0
        verdict = (target == 0) ? "" : (ratio <= target) ? sprintf("target <= %.2f   ok", target) \
                                                         : sprintf("target <= %.2f   MISSED", target)
        printf "%-28s %9.0f ms   ratio %5.3f   cpu per controller %5.0f ms (one: %.0f)   %s\n",
               "flash --all, " n " controller" (n > 1 ? "s" : ""), wall, ratio, cpu / n, oneCpu, verdict
      }'
    done
  else
    echo "one plain update: did not run cleanly (see above)"
    status=1
  fi
else
  echo "skipped: flash --all: korvex-update-cli or the sample image not built in $build_dir"
fi

section "replay of a 300 MB trace: peak memory"
# A trace is read as a stream: memory follows the exchanges it holds,
# not the size of the file (target: below the file's size).
if is_built korvex-update-cli && [ -x "$cli" ]; then
  trace="$build_dir/bench-trace-300mb.jsonl"
  awk 'BEGIN {
    out = "{\"t\":1,\"dir\":\"out\",\"data\":\"05"; inn = "{\"t\":2,\"dir\":\"in\",\"data\":\""
    for (i = 0; i < 63; i++) out = out "00"
    for (i = 0; i < 64; i++) inn = inn "00"
    out = out "\"}"; inn = inn "\"}"
    print "{\"trace\":\"korvex-update\",\"format\":1,\"system\":\"bench\",\"vendor\":\"2dc8\",\"product\":\"3025\"}"
    for (n = 0; n < 1150000; n++) { print out; print inn }
  }' >"$trace"
  # The program diverges at the first request (and finds no controller): what is measured is
  # the reading.
  if line=$("$bench/korvex-bench-run" --runs 1 --ok-exit 1,2,3 -- \
    "$cli" --simulate-from "$trace" --replay-fast info); then
    echo "$line" | awk -v bytes="$(wc -c <"$trace")" '{
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%-28s %9.0f MiB peak for a %.0f MiB trace   %s\n", "replay read", v["rss_kib"] / 1024,
             bytes / 1048576, (v["rss_kib"] * 1024 < bytes) ? "ok" : "MISSED" }'
  else
    echo "replay read: did not run cleanly (see above)"
    status=1
  fi
  rm -f "$trace"
else
  echo "skipped: replay memory: korvex-update-cli not built in $build_dir"
fi

section "station: 16 emulated ports, controllers replaced after each result"
# Each port's controller answers 1 ms late and is replaced 50 ms after its
# result; updates per hour against 16 ports at the protocol's floor, and
# the station's memory after 10 and after $station_updates updates.
if is_built korvex-update-cli && [ -x "$cli" ]; then
  cmake --build "$build_dir" --target korvex-bench-station sample_image >/dev/null
  "$bench/korvex-bench-station" --cli "$cli" --image "$build_dir/sample-firmware.dat" \
    --ports 16 --updates "$station_updates" --reply-ms 1 --plug-every-ms 50 || status=1
else
  echo "skipped: station: korvex-update-cli not built in $build_dir"
fi

section "soak: 1000 updates in one dialog process"
# Descriptors and threads are held to their start by ctest as well; the
# memory figure is for people (target: growth <= 1024 KiB).
"$build_dir/bench/korvex-soak" --cycles 1000 --check || status=1

exit "$status"
