#!/bin/sh
# Builds the Debian package into BUILD_DIR (default build-deb) and lists
# what it holds. Extra arguments go to CMake's configure step.
#
#   packaging/build-deb.sh               # for this machine's architecture
#   packaging/build-deb.sh --arch arm64  # cross-built (scripts/build-arm64.sh),
#                                        # into build-deb-arm64 by default
#
# A new BUILD_DIR gets only what the package ships (no tests, no
# benchmarks). An existing one is reused as it is, so packaging the tree
# that scripts/build.sh made (BUILD_DIR=build) compiles nothing again: the
# package's layout under /usr comes from CPack, not from the build's
# install prefix. JOBS is how many compile at once (default: every core).
set -eu
cd "$(dirname "$0")/.."
# file: CPack's .deb generator reads the programs with it.
# dpkg-dev: dpkg-shlibdeps, for the library dependencies.
./scripts/install-deps.sh file dpkg-dev

native=$(dpkg --print-architecture)
arch=$native
if [ "${1:-}" = "--arch" ]; then
  if [ $# -lt 2 ]; then
    echo "build-deb.sh: --arch needs an architecture (arm64)" >&2
    exit 2
  fi
  arch=$2
  shift 2
fi
case $arch in
  "$native") default_dir=build-deb ;;
  arm64) default_dir=build-deb-arm64 ;;
  *)
    echo "build-deb.sh: cannot build for $arch here; use --arch arm64 or leave --arch out" >&2
    exit 2
    ;;
esac

build_dir=${BUILD_DIR:-$default_dir}
if [ -f "$build_dir/CMakeCache.txt" ]; then
  fresh=""
else
  fresh="-DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF"
fi
# udev reads rules from /usr/lib/udev/rules.d on every Debian 12 system;
# udev's pkg-config file there still names /lib/udev.
udev_dir=-DKORVEX_UDEV_RULES_DIR=/usr/lib/udev/rules.d
if [ "$arch" = "$native" ]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR="${KORVEX_WERROR:-OFF}" \
    "$udev_dir" $fresh "$@" >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
else
  # shellcheck disable=SC2086
  ARM64_BUILD_DIR=$build_dir ./scripts/build-arm64.sh "$udev_dir" $fresh "$@"
  # dpkg-shlibdeps then looks the libraries up among the arm64 ones that
  # multiarch installed, and names their arm64 packages.
  export DEB_HOST_ARCH="$arch"
fi
rm -f "$build_dir"/*.deb
# The .deb's own members carry their modes: the same whatever the umask.
(umask 022 && cd "$build_dir" && cpack -G DEB >/dev/null)
for deb in "$build_dir"/*.deb; do
  echo "== $deb"
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
done
