#!/bin/sh
# Usage: scripts/install-deps.sh [--test] [PACKAGE...]
#
# Installs the Debian packages that building and running the Linux programs
# need; with --test also those that testing them needs (the test
# frameworks, umockdev, the sanitizers' runtimes, Xvfb and AT-SPI, the
# Windows cross compiler, Wine and NSIS); and any further packages named
# (the other scripts name theirs: Chromium and emscripten for the page,
# qemu for arm64, lintian, ...). Idempotent: packages already present are
# left alone, and apt is only called when something is missing. Run as root
# (or through sudo).
set -eu

packages="
  build-essential cmake pkg-config
  nlohmann-json3-dev libudev-dev libsodium-dev libcurl4-openssl-dev python3
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
"
# locales: the Chinese runs under Wine make zh_CN.UTF-8 with localedef,
# which a minimal system cannot without its sources.
test_packages="
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev minisign
  xvfb xauth appstream
  at-spi2-core python3-pyatspi python3-gi dbus-daemon dbus-bin
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix googletest wine wine64
  nsis imagemagick zip
  locales
"
if [ "${1:-}" = "--test" ]; then
  shift
  packages="$packages $test_packages"
fi

missing=""
for p in $packages "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

# Another apt or dpkg (an upgrade, another build) may hold the package
# database: wait for it, at most KORVEX_APT_LOCK_WAIT seconds (default
# 600), then say who holds it. KORVEX_DPKG_LOCKS names other lock files
# (for tests).
lock_holders() {
  for lock in ${KORVEX_DPKG_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}; do
    [ -e "$lock" ] || continue
    inode=$(stat -L -c %i "$lock")
    awk -v inode="$inode" '$2 != "->" { n = split($6, id, ":"); if (id[n] == inode) print $5 }' /proc/locks |
      sort -u | while read -r pid; do
      echo "$lock is held by process $pid ($(tr '\0\n' '  ' <"/proc/$pid/cmdline" 2>/dev/null | LC_ALL=C tr -c '[:print:]' '?' | sed 's/ $//'))"
    done
  done
}
lock_wait=${KORVEX_APT_LOCK_WAIT:-600}
case $lock_wait in '' | *[!0-9]*) lock_wait=600 ;; esac
waited=0
holders=$(lock_holders)
while [ -n "$holders" ]; do
  if [ "$waited" -ge "$lock_wait" ]; then
    echo "install-deps.sh: cannot install$missing: another package manager still holds the package database after $waited s:" >&2
    echo "$holders" | sed 's/^/  /' >&2
    echo "install-deps.sh: let it finish (or end it), then run this again (KORVEX_APT_LOCK_WAIT sets the seconds to wait)" >&2
    exit 1
  fi
  if [ "$waited" -eq 0 ]; then
    echo "install-deps.sh: waiting up to $lock_wait s for another package manager to finish:" >&2
    echo "$holders" | sed 's/^/  /' >&2
  fi
  sleep 5
  waited=$((waited + 5))
  holders=$(lock_holders)
done

echo "Installing:$missing" >&2
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
# apt waits as well, for one that starts in between.
$SUDO apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq
# shellcheck disable=SC2086
$SUDO apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends $missing
