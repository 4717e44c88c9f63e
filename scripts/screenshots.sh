#!/bin/sh
# Takes the screenshots of docs/gui.md: the dialog on the emulated
# controller under Xvfb, in English and in Chinese, idle, during an update
# and after success. Needs a build (BUILD_DIR, default build) with the
# sample image, and xvfb-run (package xvfb).
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
app="$build_dir/src/platform/qt/korvex-update"
image="$build_dir/sample-firmware.dat"
out=docs/screenshots

for f in "$app" "$image"; do
  if [ ! -e "$f" ]; then
    echo "screenshots: $f is missing; build first (./scripts/build.sh)" >&2
    exit 1
  fi
done
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshots: xvfb-run not found (install the xvfb package)" >&2
  exit 1
fi
mkdir -p "$out"

shoot() {
  lang=$1
  prefix=$2
  # The X server's own display, at 96 dpi so that the window has its
  # designed size.
  LANG=$lang LANGUAGE= LC_ALL= LC_MESSAGES= QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$app" --simulate --demo-flash "$image" --grab "$out/$prefix"
}

shoot en_US.UTF-8 en
shoot zh_CN.UTF-8 zh
shoot de_DE.UTF-8 de
shoot ru_RU.UTF-8 ru
shoot ja_JP.UTF-8 ja
ls -l "$out"
