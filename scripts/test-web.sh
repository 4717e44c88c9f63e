#!/bin/sh
# The browser front end tested end to end: builds the site and the
# controllers' host, installs the test's npm packages (package-lock.json),
# and runs tests/web/run.mjs in Debian's Chromium against emulated
# controllers behind umockdev hidraw nodes. Needs root: the device is
# granted to the page by a policy file in /etc/chromium/policies/managed/
# (removed afterwards). First the web build's flash benchmark runs once
# under Node as a check of its requests (not of its speed), and
# tests/web/hid_errors.mjs on its module; last tests/web/offline_copy.mjs.
# Says how long each part took.
#
#   scripts/test-web.sh [--without-browser | --browser-only] [CONFIGURE ARGS]
#
# --without-browser stops before Chromium (the build and the checks under
# Node, which may run beside other work); --browser-only runs the Chromium
# parts on the site as built (the build is brought up to date first, which
# is quick when nothing changed). Extra arguments go to the web build's
# configure step.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
web_dir=${WEB_BUILD_DIR:-build-web}
parts=all
case "${1:-}" in
--without-browser) parts=node && shift ;;
--browser-only) parts=browser && shift ;;
esac

if [ "$parts" != node ] && [ "$(id -u)" -ne 0 ]; then
  echo "test-web.sh: run as root: the test writes a Chromium policy file under /etc/chromium." >&2
  exit 1
fi

# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh

install() {
  ./scripts/install-deps.sh emscripten chromium
  # Node comes with emscripten; npm only where that node has none.
  command -v npm >/dev/null 2>&1 || ./scripts/install-deps.sh npm
}

build_host() {
  [ -f "$build_dir/CMakeCache.txt" ] ||
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target korvex-web-controller sample_image
}

npm_packages() {
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
}

run_tests() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-web.XXXXXX")
  status=0
  # The bound is against a hang that outlasts the test's own retries.
  TMPDIR="$work" timeout -k 10 600 umockdev-wrapper "$build_dir/tests/web/korvex-web-controller" \
    node tests/web/run.mjs "$web_dir/site" "$build_dir/sample-firmware.dat" "$work" || status=$?
  rm -f /etc/chromium/policies/managed/korvex-web-test.json
  rm -rf "$work"
  return "$status"
}

# The offline copy (the service worker) alone, in Chromium outside the
# test bed: no controller needed.
offline_copy() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-offline.XXXXXX")
  status=0
  timeout -k 10 300 node tests/web/offline_copy.mjs "$web_dir/site" "$work" || status=$?
  rm -rf "$work"
  return "$status"
}

step "install" install
step "web build" ./scripts/build-web.sh "$@"
if [ "$parts" != browser ]; then
  # Not timed: whether the web build's updates send exactly the image's
  # requests and leave it in the controller, outside the browser.
  step "web flash benchmark" ./scripts/bench-web.sh --runs 1 --image 128
  # The page's message for each way the browser's HID service can fail it,
  # with an update after each, on the benchmark's module (built just now).
  step "web HID errors" node tests/web/hid_errors.mjs "$web_dir/bench/web/korvex-bench-flash-web.js"
  step "host build" build_host
  step "npm packages" npm_packages
fi
if [ "$parts" != node ]; then
  # One run's Chromium parts at a time on a machine: each writes the policy
  # that grants its device into Chromium's one policy folder and removes it
  # when done, which would take the device away from another run's page.
  lock=/run/lock/korvex-web-test.lock
  exec 9>"$lock"
  if ! flock -n 9; then
    echo "test-web.sh: another run's Chromium tests are under way; waiting for them to end"
    if ! flock -w 1200 9; then
      echo "test-web.sh: $lock is still held after 20 minutes: end the other run (or the" \
        "Chromium it left behind: fuser -v $lock) and try again." >&2
      exit 1
    fi
  fi
  step "browser tests" run_tests
  step "offline copy" offline_copy
  exec 9>&-
fi
