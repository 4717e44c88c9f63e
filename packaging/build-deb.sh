#!/bin/sh
# Builds the Debian package into BUILD_DIR (default build-deb) and lists
# what it holds. Extra arguments go to CMake's configure step.
#
# A new BUILD_DIR gets only what the package ships (no tests, no
# benchmarks). An existing one is reused as it is, so packaging the tree
# that scripts/build.sh made (BUILD_DIR=build) compiles nothing again: the
# package's layout under /usr comes from CPack, not from the build's
# install prefix.
set -eu
cd "$(dirname "$0")/.."
# file: CPack's .deb generator reads the programs with it.
# dpkg-dev: dpkg-shlibdeps, for the library dependencies.
./scripts/install-deps.sh file dpkg-dev

build_dir=${BUILD_DIR:-build-deb}
if [ -f "$build_dir/CMakeCache.txt" ]; then
  fresh=""
else
  fresh="-DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF"
fi
# udev reads rules from /usr/lib/udev/rules.d on every Debian 12 system;
# udev's pkg-config file there still names /lib/udev.
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR=ON \
  -DKORVEX_UDEV_RULES_DIR=/usr/lib/udev/rules.d $fresh "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
for deb in "$build_dir"/*.deb; do
  echo "== $deb"
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
done
