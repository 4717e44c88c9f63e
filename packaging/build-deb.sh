#!/bin/sh
# Builds the Debian package into BUILD_DIR (default build-deb) and lists
# what it holds. Extra arguments go to CMake's configure step.
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-deb}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DKORVEX_UDEV_RULES_DIR=/usr/lib/udev/rules.d "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
(cd "$build_dir" && cpack -G DEB)
for deb in "$build_dir"/*.deb; do
  echo "== $deb"
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
done
