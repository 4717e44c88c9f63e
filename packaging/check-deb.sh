#!/bin/sh
# Builds the Debian package from an existing build (BUILD_DIR, default
# build: the one scripts/test.sh has just made, so nothing is compiled
# again) and checks it: lintian reports no error and no warning, the
# changelog's newest entry is the package's version, and the package holds
# exactly the files in packaging/package-contents.txt.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh lintian
build_dir=${BUILD_DIR:-build}
start=$(date +%s)

BUILD_DIR=$build_dir ./packaging/build-deb.sh >/dev/null
deb=$(ls "$build_dir"/*.deb)
echo "check-deb: $deb"
status=0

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

listed=$(mktemp)
trap 'rm -f "$listed"' EXIT
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print $6 }' | LC_ALL=C sort >"$listed"
if ! diff -u packaging/package-contents.txt "$listed"; then
  echo "the package's files differ from packaging/package-contents.txt (- missing," \
    "+ unexpected); fix the install rules, or the list if the change is meant" >&2
  status=1
fi

echo "check-deb: $(($(date +%s) - start)) s"
exit $status
