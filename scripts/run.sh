#!/bin/sh
# Installs what is missing, builds, and runs the updater's main job.
#
#   ./scripts/run.sh            no controller attached: flashes the sample
#                               image into the emulated controller
#   ./scripts/run.sh IMAGE.dat  writes IMAGE.dat into the attached
#                               controller (asks to confirm its version)
set -eu
cd "$(dirname "$0")/.."
# Only what building and running the programs needs: the tests and
# benchmarks, and their packages, are scripts/test.sh's.
./scripts/install-deps.sh
./scripts/build.sh -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF
build_dir=${BUILD_DIR:-build}
cli="$build_dir/src/cli/korvex-update-cli"

if [ $# -ge 1 ]; then
  exec "$cli" flash "$1"
fi
if "$cli" list >/dev/null 2>&1; then
  echo "A controller is connected:" >&2
  "$cli" info
  echo "To write firmware into it: ./scripts/run.sh IMAGE.dat" >&2
  exit 0
fi
echo "No controller attached: flashing the sample image into the emulated controller." >&2
exec "$cli" --simulate --yes flash "$build_dir/sample-firmware.dat"
