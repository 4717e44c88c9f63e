#!/bin/sh
# Makes a release of the current commit in dist/ (or DIST):
#
#   scripts/release.sh [--unsigned DIR] [DIST]
#
# builds every artefact unsigned (scripts/release-build.sh, into
# build-release/unsigned), or takes them from DIR; signs the Windows
# programs with Authenticode, packs the installer and the zip again from
# the signed programs and signs the installer; then an SPDX 2.3 SBOM per
# artefact, the winget and Scoop manifests, the release notes,
# SHA256SUMS and its minisign signature. Keys come from the environment
# (scripts/release/sign.sh names the variables; docs/release.md says how);
# without them the release is made unsigned and says so.
#
# KORVEX_RELEASE_URL is where a release's files are published, with
# {version} for the version (default: a placeholder under korvex.invalid);
# KORVEX_RELEASE_INDEX_URL the page that lists the releases (for Scoop's
# checkver); KORVEX_PREVIOUS_VERSION the last release, whose later
# changelog entries go into the notes (default: the newest v* tag before
# this version, else the newest entry alone).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd -P)

unsigned=""
while [ $# -gt 0 ]; do
  case $1 in
    --unsigned)
      [ $# -ge 2 ] || { echo "release.sh: --unsigned needs the folder that release-build.sh filled" >&2; exit 2; }
      unsigned=$2
      shift 2
      ;;
    -*)
      echo "release.sh: unknown option $1 (usage: scripts/release.sh [--unsigned DIR] [DIST])" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || { echo "usage: scripts/release.sh [--unsigned DIR] [DIST]" >&2; exit 2; }
dist=${1:-dist}
case $(basename "$dist") in
  . | .. | /) echo "release.sh: DIST ($dist) must name a folder of its own" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$dist")"
dist="$(cd "$(dirname "$dist")" && pwd -P)/$(basename "$dist")"

# shellcheck source=scripts/release/sign.sh
. ./scripts/release/sign.sh

./scripts/install-deps.sh osslsigncode minisign zip python3

version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || sign_fail "cannot read the version from CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
default_url='https://korvex.invalid/releases/{version}'
url=${KORVEX_RELEASE_URL:-$default_url}
index=${KORVEX_RELEASE_INDEX_URL:-https://korvex.invalid/releases/}
homepage=${KORVEX_HOMEPAGE:-https://korvex.invalid/}
case $url in *"{version}"*) ;; *) sign_fail "KORVEX_RELEASE_URL ($url) has no {version}" ;; esac
folder_url=$(printf "%s" "$url" | sed -e "s/{version}/$version/g" -e "s|/*$||")

# Decided before the long build, so that a half-given key fails at once.
if authenticode_configured; then sign_exe=yes; else sign_exe=no; fi
if minisign_configured; then sign_sums=yes; else sign_sums=no; fi

if [ -z "$unsigned" ]; then
  unsigned="${RELEASE_BUILD_ROOT:-build-release}/unsigned"
  ./scripts/release-build.sh "$unsigned"
fi
[ -d "$unsigned" ] || sign_fail "$unsigned is not a folder: build it with scripts/release-build.sh $unsigned"
unsigned=$(cd "$unsigned" && pwd -P)

deb_amd64="korvex-update_${version}_amd64.deb"
deb_arm64="korvex-update_${version}_arm64.deb"
setup="korvex-update-$version-windows-x64-setup.exe"
portable="korvex-update-$version-windows-x64.zip"
web="korvex-update-$version-web.zip"
# Plain files only: a link could point anywhere, and a FIFO would hang
# the signer.
for f in "$deb_amd64" "$deb_arm64" "$setup" "$portable" "$web"; do
  if [ -L "$unsigned/$f" ] || [ ! -f "$unsigned/$f" ]; then
    sign_fail "$unsigned has no file $f: build it with scripts/release-build.sh $unsigned"
  fi
done
programs=$(cd "$unsigned/windows" 2>/dev/null && ls -- *.exe 2>/dev/null) ||
  sign_fail "$unsigned/windows holds no .exe: build it with scripts/release-build.sh $unsigned"
for p in $programs; do
  if [ -L "$unsigned/windows/$p" ] || [ ! -f "$unsigned/windows/$p" ]; then
    sign_fail "$unsigned/windows/$p is not a plain file: build it with scripts/release-build.sh $unsigned"
  fi
done

# DIST is replaced whole: it must hold neither the checkout nor the build.
case $root/ in "$dist"/*) sign_fail "DIST $dist holds the checkout; give a folder of its own" ;; esac
case $unsigned/ in "$dist"/*) sign_fail "DIST $dist holds the unsigned build $unsigned; give another folder" ;; esac

# Everything is made in a folder beside DIST and moved in place at the
# end: a failed run never leaves a DIST that looks complete.
stage=$(mktemp -d "$dist.new.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$stage" "$work"' EXIT
# The signers' logs and every tool's temporary files go where the trap
# removes them.
export TMPDIR="$work"
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cp "$unsigned/$deb_amd64" "$unsigned/$deb_arm64" "$unsigned/$web" "$stage/"
if [ $sign_exe = yes ]; then
  mkdir "$work/signed"
  for p in $programs; do
    authenticode_sign "$unsigned/windows/$p" "$work/signed/$p"
  done
  KORVEX_WINDOWS_BINARIES="$work/signed" ./scripts/package-windows.sh "$work/packages" >/dev/null
  for f in "$setup" "$portable"; do
    [ -f "$work/packages/$f" ] || sign_fail "package-windows.sh made no $f from the signed programs"
  done
  authenticode_sign "$work/packages/$setup" "$stage/$setup"
  cp "$work/packages/$portable" "$stage/"
  signing="The Windows programs ($(echo "$programs" | paste -s -d , - | sed 's/,/, /g')) and the installer carry an Authenticode signature (SHA-256, no time stamp: it is valid while the certificate is)."
else
  cp "$unsigned/$setup" "$unsigned/$portable" "$stage/"
  echo "release.sh: no KORVEX_AUTHENTICODE_CERT and KORVEX_AUTHENTICODE_KEY: the Windows programs and the installer are NOT signed" >&2
  signing="**Unsigned:** the Windows programs and the installer in this release carry no Authenticode signature; Windows will warn that the publisher is unknown."
fi
if [ $sign_sums = yes ]; then
  public_key=$(minisign_public_key)
  signing="$signing SHA256SUMS is signed with minisign (SHA256SUMS.minisig)."
else
  public_key=""
  echo "release.sh: no KORVEX_MINISIGN_KEY: SHA256SUMS is NOT signed" >&2
  signing="$signing **SHA256SUMS is not signed** (no SHA256SUMS.minisig): it shows a download is whole, not who made it."
fi

for f in "$deb_amd64" "$deb_arm64" "$setup" "$portable" "$web"; do
  case $f in *.deb) kind=deb ;; *-web.zip) kind=web ;; *) kind=windows ;; esac
  python3 scripts/release/sbom.py --kind "$kind" --artefact "$stage/$f" --version "$version" \
    --url "$folder_url/$f" --out "$stage/$f.spdx.json"
done
# shellcheck disable=SC2086 # one word per program
python3 scripts/release/manifests.py --dist "$stage" --version "$version" --url "$url" \
  --index "$index" --homepage "$homepage" --programs $programs

previous=${KORVEX_PREVIOUS_VERSION:-}
if [ -z "$previous" ]; then
  previous=$(git tag --list --merged HEAD --sort=-version:refname 'v*' 2>/dev/null |
    sed -n 's/^v//p' | grep -v -x -F "$version" | head -1) || true
fi
python3 scripts/release/release_notes.py --version "$version" --dist "$stage" --signing "$signing" \
  ${previous:+--previous "$previous"} ${public_key:+--minisign-public-key "$public_key"} \
  --out "$stage/release-notes.md"

(cd "$stage" && find . -type f ! -name 'SHA256SUMS*' | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
if [ $sign_sums = yes ]; then
  minisign_sign "$stage/SHA256SUMS" "korvex-update $version SHA256SUMS"
fi

# Fixed times and modes in DIST, like the artefacts themselves.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod -R u=rwX,go=rX "$stage"
rm -rf "$dist"
mv "$stage" "$dist"
trap - EXIT
rm -rf "$work"
echo "release.sh: korvex-update $version in $dist"
(cd "$dist" && ls -l)
