#!/bin/sh
# Usage: build-sodium.sh mingw|web PREFIX
#
# Builds a static libsodium for the Windows programs (mingw-w64) or for the
# page (emscripten) into PREFIX (include/, lib/libsodium.a) from Debian's own
# source package, fetched as a user's machine gets it: apt-get source, with
# a deb-src entry for each archive the system's apt already uses (made in a
# private apt folder beside PREFIX; /etc is not touched and no root is
# needed). Does nothing when PREFIX already holds the library; takes it from
# the user's cache ($KORVEX_DEPS_CACHE, else ~/.cache/korvex-update/deps)
# when the same source version was built there by the same compiler.
set -eu
if [ $# -ne 2 ] || { [ "$1" != mingw ] && [ "$1" != web ]; }; then
  echo "usage: $0 mingw|web PREFIX" >&2
  exit 2
fi
target=$1
mkdir -p "$2"
prefix=$(cd "$2" && pwd)
if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then
  exit 0
fi

# One build per source version and compiler, kept in the user's cache and
# copied into each build folder: the reproducibility check's second build
# then links the very library the first did (a dependency, like Debian's
# own -dev packages, which it does not rebuild either).
case $target in
  mingw) compiler=$(x86_64-w64-mingw32-gcc --version 2>/dev/null | head -n 1) ;;
  web) compiler=$(emcc --version 2>/dev/null | head -n 1) ;;
esac
# This architecture's only: the arm64 one beside it (multiarch) would give
# two versions, and another key once the arm64 build has installed it.
version=$(dpkg-query -W -f='${Version}' "libsodium-dev:$(dpkg --print-architecture)" 2>/dev/null || true)
cache_root=${KORVEX_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/korvex-update/deps}
cache=
if [ -n "$version" ] && [ -n "$compiler" ] && [ "$cache_root" != /.cache/korvex-update/deps ]; then
  key=$(printf '%s\n%s\n%s\n' "$target" "$version" "$compiler" | sha256sum | cut -c1-16)
  cache="$cache_root/libsodium-$target-$key"
fi
# The cache is a help, never a condition: one that cannot be read or
# written (another user's) is passed over.
if [ -n "$cache" ] && [ -f "$cache/lib/libsodium.a" ] && [ -f "$cache/include/sodium.h" ]; then
  rm -rf "${prefix:?}/include" "${prefix:?}/lib"
  if cp -R "$cache/include" "$cache/lib" "$prefix/" 2>/dev/null; then
    echo "build-sodium.sh: libsodium in $prefix (from $cache)"
    exit 0
  fi
  rm -rf "${prefix:?}/include" "${prefix:?}/lib"
fi
"$(dirname "$0")/install-deps.sh" autoconf automake libtool
work="$prefix.src"
apt="$work/apt"
rm -rf "$work"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"

# The same archives as the system's binary entries, as source entries.
found=
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -q '^Types:.*\bdeb\b' "$f" || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
  found=1
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  if grep -q '^deb ' "$f"; then
    sed -n 's/^deb /deb-src /p' "$f" >"$apt/sources.list.d/$(basename "$f").list"
    found=1
  fi
done
if [ -z "$found" ]; then
  echo "build-sodium.sh: apt has no Debian archive in /etc/apt to fetch libsodium's source from" >&2
  exit 1
fi
aptget() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d" \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" \
    -o Debug::NoLocking=true -o APT::Sandbox::User="$(id -un)" "$@"
}
echo "== libsodium's Debian source package ($target)"
aptget update >/dev/null
(cd "$work" && aptget source --only-source libsodium >/dev/null)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
if [ -z "$src" ]; then
  echo "build-sodium.sh: apt-get source libsodium unpacked nothing in $work" >&2
  exit 1
fi

jobs=${JOBS:-$(nproc)}
cd "$src"
# The source package carries no configure script: made here, as Debian's
# own build does.
autoreconf -fi >/dev/null 2>&1
case $target in
  mingw)
    ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking >/dev/null
    ;;
  web)
    # No threads and no assembly in WebAssembly; the page's module grows its
    # own memory.
    emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" --disable-shared \
      --enable-static --disable-asm --disable-ssp --without-pthreads \
      --disable-dependency-tracking >/dev/null
    ;;
esac
make -j "$jobs" >/dev/null
make install >/dev/null
cd /
rm -rf "$work"
if [ -n "$cache" ] && mkdir -p "$cache_root" 2>/dev/null; then
  # Made beside and renamed, so that a build at the same time never takes a
  # half-copied library.
  if partial=$(mktemp -d "$cache_root/.partial.XXXXXX" 2>/dev/null); then
    if ! { cp -R "$prefix/include" "$prefix/lib" "$partial/" && mv "$partial" "$cache" 2>/dev/null; }; then
      rm -rf "$partial"
    fi
  fi
fi
echo "build-sodium.sh: libsodium in $prefix"
