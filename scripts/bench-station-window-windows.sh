#!/bin/sh
# Measures the Win32 station window under Wine + Xvfb (emulated
# controllers): start to first paint, its memory with 16 tiles, and its CPU
# while 16 ports update, against korvex-update-cli.exe station doing the
# same, so that what the window adds to the station's own cost shows. The
# wineserver's share (it carries every window message) is shown apart.
# Needs the Windows build (WINDOWS_BUILD_DIR, default build-windows). Prints
# figures; never fails on a target.
set -eu
cd "$(dirname "$0")/.."
windows_dir=${WINDOWS_BUILD_DIR:-build-windows}
station="$windows_dir/src/cli/korvex-update-station.exe"
cli="$windows_dir/src/cli/korvex-update-cli.exe"
runs=${STARTUP_RUNS:-10}
seconds=${CPU_SECONDS:-10}
for f in "$station" "$cli" "$windows_dir/tools/korvex-make-image.exe"; do
  [ -e "$f" ] || { echo "bench-station-window-windows: $f is missing; build first" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi
work=$(mktemp -d /tmp/korvex-bench-station.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=en_US.UTF-8 LC_ALL=
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
wineserver -p # one server for the whole run, so that its CPU can be read
image=$(winepath -w "$work/sample-firmware.dat")
timeout 120 wine "$windows_dir/tools/korvex-make-image.exe" "$image" >/dev/null

# Start to a visible window, from inside Wine (korvex-station-driver
# startup): a Wine process started from the shell, and one that quits at its
# first paint, both take about 2 s more in Wine's own start and in its X11
# driver waiting, when a window is taken down, for a window manager there is
# none of under Xvfb.
driver="$windows_dir/tests/windows/korvex-station-driver.exe"
app=$(winepath -w "$station")
times=""
for _ in $(seq "$runs"); do
  shown=$(wine "$driver" startup "$app" 2>/dev/null | sed -n 's/.*visible after \([0-9]*\) ms.*/\1/p')
  times="$times ${shown:-?}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
# shellcheck disable=SC2086
echo "start to a visible window (ms, $runs runs):$times  median $(median $times)"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# This prefix's server (other Wine prefixes may have their own).
server=""
for pid in $(pgrep -u "$(id -u)" wineserver); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
    server=$pid
  fi
done
measure() {
  name=$1
  shift
  wine "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 6 # 16 tiles, updates under way
  before=$(ticks $pid)
  server_before=$(ticks "$server")
  sleep "$seconds"
  after=$(ticks $pid)
  server_after=$(ticks "$server")
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  hz=$(getconf CLK_TCK)
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  # The children of an ended station end with it; wait until they have.
  sleep 3
  echo "$name: $(echo "$after $before $hz $seconds" | awk '{ printf "%.2f", 100 * ($1 - $2) / $3 / $4 }') % of one core, RSS $((rss / 1024)) MiB; wineserver $(echo "$server_after $server_before $hz $seconds" | awk '{ printf "%.2f", 100 * ($1 - $2) / $3 / $4 }') %"
}
common="--simulate --simulate-controllers 16 --simulate-reply-ms 1 --simulate-plug-every 500"
# shellcheck disable=SC2086
measure "korvex-update-cli.exe station" "$cli" $common --yes \
  --record "$(winepath -w "$work/cli.jsonl")" station "$image"
# shellcheck disable=SC2086
measure "korvex-update-station.exe     " "$station" $common --yes \
  --record "$(winepath -w "$work/window.jsonl")" "$image"
