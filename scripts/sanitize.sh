#!/bin/sh
# Builds and runs the test suite twice: under AddressSanitizer with UBSan and
# LeakSanitizer (every suite, umockdev and Qt included), then under
# ThreadSanitizer (the threaded suites). Both halves always run; the exit
# status is non-zero when either fails. Options and suppressions live in
# tests/sanitizers/.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
# shellcheck source=scripts/test-jobs.sh
. ./scripts/test-jobs.sh

# Sanitizer runtimes read these; ctest hands them on to every test and to
# the programs the tests start.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:second_deadlock_stack=1"

# Under ThreadSanitizer, left out with reason:
# - Linux*: umockdev's preload library and the GLib thread of its test bed
#   are not instrumented; every report is inside them.
# - the real file dialog, the program runs that paint, and the close
#   requests on a shown window while an update repaints it (also in its
#   finishing wait): Qt's own thread
#   pool and file-info thread hand data over with futexes, and the reports
#   have no Qt function name to suppress narrowly.
# - the dialog over AT-SPI (QtAccessibilityEvents, QtAtSpi.*): the same file
#   dialog, and Qt's D-Bus thread, which is not instrumented either.
# All of these run under AddressSanitizer; the ThreadSanitizer build does
# not compile the umockdev suites and the station window's at all.
# - an interrupt at the unsigned question (CliSigning.AnInterruptAt...):
#   built with ThreadSanitizer, the station waiting at the question was
#   seen never to act on the signal (its runtime defers a signal that comes
#   during an intercepted blocking call); the same test runs under
#   AddressSanitizer and plainly, where it ends as it should.
# The station window's tests run its loop on one of Qt's pooled threads;
# Qt itself is not built for ThreadSanitizer, so the pool's own hand-over
# reads as a race inside Qt (the station core's threads are covered by the
# CLI's station tests above).
tsan_exclude='^Linux|RealFileChooser|^QtAppExitAfterFirstPaint$|^QtAppDemoFlash$|^QtAppKeepsTheEmulatedController$|^QtAppCloseMidUpdate$|QtDialogClose\.AsksBeforeClosingOnlyDuringAnUpdate/Updating|QtDialogWindow\.EscapeInTheFinishingWaitAsksAndEnterGoesOnUpdating|^QtAccessibilityEvents$|^QtAtSpi\.|^StationWindowTest\.|^CliSigning\.AnInterruptAtTheUnsignedQuestionWritesNothing$'

# run KIND EXCLUDE: configures, builds and tests build-sanitize-KIND.
run() {
  kind=$1
  exclude=$2
  build_dir="build-sanitize-$kind"
  start=$(date +%s)
  echo "== $kind: build"
  # Line tables (-g1) are all a sanitizer's report reads; the programs'
  # sources are compiled a few to a file (the tests' are not, see
  # tests/CMakeLists.txt).
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_UNITY_BUILD=ON -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" -DKORVEX_BUILD_BENCH=OFF \
    -DKORVEX_SANITIZER="$kind" >/dev/null &&
    nice cmake --build "$build_dir" -j "$jobs" || return 1
  built=$(date +%s)
  echo "== $kind: test"
  status=0
  if [ -n "$exclude" ]; then
    (cd "$build_dir" && ctest --output-on-failure -j "$test_jobs" -E "$exclude") || status=1
  else
    (cd "$build_dir" && ctest --output-on-failure -j "$test_jobs") || status=1
  fi
  end=$(date +%s)
  echo "== $kind: build $((built - start)) s, tests $((end - built)) s"
  return $status
}

failed=""
run address "" || failed="$failed address"
run thread "$tsan_exclude" || failed="$failed thread"
if [ -n "$failed" ]; then
  echo "sanitize: failed:$failed" >&2
  exit 1
fi
echo "sanitize: all passed"
