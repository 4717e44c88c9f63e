#!/bin/sh
# Measures the station window (offscreen, emulated controllers): start to
# first paint, its memory with 16 tiles, and its CPU while 16 ports update,
# against korvex-update-cli station doing the same, so that what the window
# adds to the station's own cost shows. Needs a build (BUILD_DIR, default
# build) with the sample image. Prints figures; never fails on a target.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
station="$build_dir/src/cli/korvex-update-station"
cli="$build_dir/src/cli/korvex-update-cli"
image="$build_dir/sample-firmware.dat"
runs=${STARTUP_RUNS:-10}
seconds=${CPU_SECONDS:-10}
for f in "$station" "$cli" "$image"; do
  [ -e "$f" ] || { echo "bench-station-window: $f is missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work" LANG=en_US.UTF-8 LANGUAGE= LC_ALL=

# Start to first paint: the whole process, up to the first paint's exit.
"$station" --simulate --exit-after-first-paint 2>/dev/null # warm the caches
times=""
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$station" --simulate --exit-after-first-paint 2>/dev/null
  times="$times $(( ($(date +%s%N) - start) / 1000000 ))"
done
median=$(printf '%s\n' $times | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
echo "first paint (ms, $runs runs):$times  median $median"

# The station's own process only (the children are the same for both):
# user + system ticks over the measured seconds, and its resident memory.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
measure() {
  name=$1
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 4 # 16 tiles, updates under way
  before=$(ticks $pid)
  sleep "$seconds"
  after=$(ticks $pid)
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  hz=$(getconf CLK_TCK)
  kill -INT $pid 2>/dev/null || true
  kill -INT $pid 2>/dev/null || true
  sleep 1
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  echo "$name: $(echo "$after $before $hz $seconds" | awk '{ printf "%.2f", 100 * ($1 - $2) / $3 / $4 }') % of one core, RSS $((rss / 1024)) MiB"
}
common="--simulate --simulate-controllers 16 --simulate-reply-ms 1 --simulate-plug-every 500"
# shellcheck disable=SC2086
measure "korvex-update-cli station" "$cli" $common --yes --record "$work/cli.jsonl" station "$image"
# shellcheck disable=SC2086
measure "korvex-update-station     " "$station" $common --yes --record "$work/window.jsonl" "$image"
# Let the last children end before the folder goes.
sleep 5
