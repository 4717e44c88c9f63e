#!/bin/sh
# Installs the Debian packages that building, running and testing need,
# and any further packages named as arguments (the packaging scripts name
# theirs). Idempotent: packages already present are left alone, and apt is
# only called when something is missing. Run as root (or through sudo).
set -eu

packages="
  build-essential cmake pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libudev-dev umockdev libumockdev-dev
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
  xvfb xauth appstream
  at-spi2-core python3-pyatspi python3-gi dbus-daemon dbus-bin
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix googletest wine wine64
  nsis imagemagick zip
"

missing=""
for p in $packages "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "Installing:$missing" >&2
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
