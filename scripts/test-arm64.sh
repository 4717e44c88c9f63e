#!/bin/sh
# Cross-builds the arm64 programs and their tests (scripts/build-arm64.sh)
# and runs the tests under qemu's user mode through CTest: the core suite
# with the fault matrix, the emulated controller, the fuzz inputs replayed,
# the log's file safety, the CLI as a process (--simulate flash, refused and
# broken images, JSON, languages, closed pipes), the Qt dialog offscreen and
# the dialog program itself, and the soak. Then packages that build as the
# arm64 .deb and checks it (packaging/check-deb.sh --arch arm64).
#
# Not run here, and why:
# - the hidraw backend under umockdev (the Linux* suites): umockdev swaps in
#   its /sys and /dev through an LD_PRELOAD library, and umockdev-wrapper's
#   is the host's, which qemu (a host program) would load into itself; the
#   arm64 program would need the arm64 build of that library handed to it
#   by qemu (-E LD_PRELOAD=...), which is not tried here. The same code is
#   tested on x86-64 by scripts/test.sh;
# - the Wine suites: Wine runs x86 Windows programs only;
# - the manual pages and completion against --help: the same texts on
#   every architecture, checked by the x86-64 run;
# - CliProcess.NoControllerConnected (skipped by the test): it needs
#   umockdev's empty system;
# - flash --all: each controller's child re-executes the program, which
#   the kernel cannot start without a binfmt registration for qemu.
#   Sanitizers and fuzzing stay with the x86-64 run.
# Extra arguments go to the arm64 build's configure step.
set -eu
cd "$(dirname "$0")/.."
build_dir=${ARM64_BUILD_DIR:-build-arm64}
started=$(date +%s)

# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh
# shellcheck source=scripts/test-jobs.sh
. ./scripts/test-jobs.sh

step "build" ./scripts/build-arm64.sh "$@"
# Each test has its own bound (600 s at most); the whole run has one too.
# shellcheck disable=SC2016 # expanded by the inner shell
step "ctest under qemu" timeout -k 30 1200 \
  sh -c 'cd "$1" && ctest --output-on-failure -j "$2" --timeout 600' sh "$build_dir" "$test_jobs"
step "package check" env BUILD_DIR="$build_dir" timeout -k 30 600 \
  ./packaging/check-deb.sh --arch arm64
echo "== test-arm64.sh: in all $(($(date +%s) - started)) s"
