#!/bin/sh
# Builds the Debian package from an existing build (BUILD_DIR, default
# build: the one scripts/test.sh has just made, so nothing is compiled
# again) and checks it: lintian reports no error and no warning, the
# changelog's newest entry is the package's version, the package holds
# exactly the files in packaging/package-contents.txt, and each program has
# its manual page, completions and mentions.
#
#   packaging/check-deb.sh                                    # after scripts/build.sh
#   BUILD_DIR=build-arm64 packaging/check-deb.sh --arch arm64 # after scripts/build-arm64.sh
#
# With --arch the package must also be marked for that architecture and
# its programs be built for it.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh lintian file
arch=$(dpkg --print-architecture)
arch_args=""
if [ "${1:-}" = "--arch" ] && [ $# -ge 2 ]; then
  arch=$2
  arch_args="--arch $2"
fi
build_dir=${BUILD_DIR:-build}
start=$(date +%s)

# shellcheck disable=SC2086
BUILD_DIR=$build_dir ./packaging/build-deb.sh $arch_args >/dev/null
deb=$(ls "$build_dir"/*.deb)
echo "check-deb: $deb"
status=0

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
package_arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$package_arch" != "$arch" ]; then
  echo "the package is marked $package_arch, not $arch" >&2
  status=1
fi
# The machine each program was built for, as dpkg names it (ELF header).
unpacked=$(mktemp -d)
listed=$(mktemp)
trap 'rm -rf "$unpacked" "$listed"' EXIT
dpkg-deb -x "$deb" "$unpacked"
case $arch in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  *) machine="" ;;
esac
for program in "$unpacked"/usr/bin/*; do
  described=$(file -b "$program")
  echo "$(basename "$program"): $described" | cut -c1-100
  case $described in
    *"$machine"*) ;;
    *)
      echo "$(basename "$program") is not a program for $arch ($machine)" >&2
      status=1
      ;;
  esac
done

# Every program is packaged whole: its manual page, completion for bash,
# zsh and fish, its place in the AppStream <provides>, the package's
# description and the changelog.
metainfo=$(cat "$unpacked"/usr/share/metainfo/*.metainfo.xml)
description=$(dpkg-deb -f "$deb" Description)
changelog=$(gzip -dc "$unpacked/usr/share/doc/korvex-update/changelog.gz")
zsh_names=$(sed -n 's/^#compdef //p' "$unpacked"/usr/share/zsh/vendor-completions/_* 2>/dev/null)
for program in "$unpacked"/usr/bin/*; do
  name=$(basename "$program")
  lacks=""
  [ -f "$unpacked/usr/share/man/man1/$name.1.gz" ] || lacks="$lacks, a manual page"
  [ -f "$unpacked/usr/share/bash-completion/completions/$name" ] || lacks="$lacks, bash completion"
  printf ' %s \n' "$zsh_names" | grep -q -F " $name " || lacks="$lacks, zsh completion (#compdef)"
  [ -f "$unpacked/usr/share/fish/vendor_completions.d/$name.fish" ] || lacks="$lacks, fish completion"
  printf '%s\n' "$metainfo" | grep -q -F "<binary>$name</binary>" || lacks="$lacks, an AppStream <binary> in <provides>"
  printf '%s\n' "$description" | grep -q -w -F "$name" || lacks="$lacks, a mention in the package's description"
  printf '%s\n' "$changelog" | grep -q -w -F "$name" || lacks="$lacks, a mention in the changelog"
  if [ -n "$lacks" ]; then
    echo "the package's $name lacks ${lacks#, }" >&2
    status=1
  fi
done

# Info tags (I:) are shown but do not fail; an override needs a one-line
# reason beside it in the override file.
tags=$(lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges') || true
[ -z "$tags" ] || printf '%s\n' "$tags"
errors=$(printf '%s\n' "$tags" | grep -c '^E:' || true)
warnings=$(printf '%s\n' "$tags" | grep -c '^W:' || true)
echo "lintian: $errors errors, $warnings warnings"
[ "$errors" -eq 0 ] && [ "$warnings" -eq 0 ] || status=1

version=$(dpkg-deb -f "$deb" Version)
newest=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/korvex-update/changelog.gz |
  gzip -dc | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
if [ "$newest" != "$version" ]; then
  echo "the changelog's newest entry is $newest, the package is $version:" \
    "add an entry for $version at the top of packaging/changelog" >&2
  status=1
fi

echo "== dpkg-deb -c (against packaging/package-contents.txt)"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print $6 }' | LC_ALL=C sort >"$listed"
if ! diff -u packaging/package-contents.txt "$listed"; then
  echo "the package's files differ from packaging/package-contents.txt (- missing," \
    "+ unexpected); fix the install rules, or the list if the change is meant" >&2
  status=1
fi

echo "check-deb: $(($(date +%s) - start)) s"
exit $status
