#!/bin/sh
# Packs the drawn icon's PNGs into res/icons/korvex-update.ico for the
# Windows resources (ImageMagick). Run after `make korvex-icons`; commit
# the result.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh imagemagick
icons=res/icons
convert "$icons/korvex-update-16.png" "$icons/korvex-update-32.png" \
  "$icons/korvex-update-48.png" "$icons/korvex-update-64.png" \
  "$icons/korvex-update-256.png" "$icons/korvex-update.ico"
