#!/bin/sh
# Takes the station window's screenshots for the README: idle, three
# emulated controllers mid-update, and a mix of success and failure (the
# second emulated controller refuses to be erased), in English and in
# Chinese, under Xvfb. Needs a build (BUILD_DIR, default build) with the
# sample image, and xvfb-run (package xvfb).
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
app="$build_dir/src/cli/korvex-update-station"
image="$build_dir/sample-firmware.dat"
out=docs/screenshots

for f in "$app" "$image"; do
  if [ ! -e "$f" ]; then
    echo "screenshots-station: $f is missing; build first (./scripts/build.sh)" >&2
    exit 1
  fi
done
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshots-station: xvfb-run not found (install the xvfb package)" >&2
  exit 1
fi
mkdir -p "$out"
records=$(mktemp -d)
trap 'rm -rf "$records"' EXIT

shoot() {
  lang=$1
  prefix=$2
  # The children's logs and the records stay out of the user's folders.
  XDG_STATE_HOME=$records KORVEX_SIMULATE_FAILING=sim:controller2 \
    LANG=$lang LANGUAGE= LC_ALL= LC_MESSAGES= QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$app" --simulate --simulate-controllers 3 --simulate-reply-ms 3 --yes \
    --record "$records/$prefix.jsonl" --grab "$out/$prefix" "$image"
}

shoot en_US.UTF-8 station-en
shoot zh_CN.UTF-8 station-zh
shoot de_DE.UTF-8 station-de
shoot ru_RU.UTF-8 station-ru
shoot ja_JP.UTF-8 station-ja
ls -l "$out"/station-*
