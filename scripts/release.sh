#!/bin/sh
# Makes a release of the current commit in dist/ (or DIST):
#
#   scripts/release.sh [--publish] [--unsigned DIR] [DIST]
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
# this version, else the newest entry alone). --publish makes a release
# to publish: it refuses, before building, to go on with a placeholder
# address or without both keys.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd -P)

unsigned=""
publish=no
while [ $# -gt 0 ]; do
  case $1 in
    --publish)
      publish=yes
      shift
      ;;
    --unsigned)
      [ $# -ge 2 ] || { echo "release.sh: --unsigned needs the folder that release-build.sh filled" >&2; exit 2; }
      unsigned=$2
      shift 2
      ;;
    -*)
      echo "release.sh: unknown option $1 (usage: scripts/release.sh [--publish] [--unsigned DIR] [DIST])" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || { echo "usage: scripts/release.sh [--publish] [--unsigned DIR] [DIST]" >&2; exit 2; }
dist=${1:-dist}
case $(basename "$dist") in
  . | .. | /) echo "release.sh: DIST ($dist) must name a folder of its own" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$dist")"
dist="$(cd "$(dirname "$dist")" && pwd -P)/$(basename "$dist")"

# shellcheck source=scripts/release/sign.sh
. ./scripts/release/sign.sh
# shellcheck source=scripts/release/artefacts.sh
. ./scripts/release/artefacts.sh

./scripts/install-deps.sh osslsigncode minisign openssl zip python3

version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || sign_fail "cannot read the version from CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "release.sh: $root is not a git checkout, so the release has no commit time: set SOURCE_DATE_EPOCH to the sources' time in seconds since 1970 (the release's commit: git log -1 --format=%ct)" >&2
    exit 2
  fi
fi
case $SOURCE_DATE_EPOCH in
  '' | *[!0-9]*)
    echo "release.sh: SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" >&2
    exit 2
    ;;
esac
export SOURCE_DATE_EPOCH
default_url='https://korvex.invalid/releases/{version}'
url=${KORVEX_RELEASE_URL:-$default_url}
index=${KORVEX_RELEASE_INDEX_URL:-https://korvex.invalid/releases/}
homepage=${KORVEX_HOMEPAGE:-https://korvex.invalid/}
case $url in *"{version}"*) ;; *) sign_fail "KORVEX_RELEASE_URL ($url) has no {version}" ;; esac
folder_url=$(printf "%s" "$url" | sed -e "s/{version}/$version/g" -e "s|/*$||")
placeholder_warning=""
if [ $publish = yes ]; then
  case $url in
    *.invalid/* | *.invalid) sign_fail "--publish: KORVEX_RELEASE_URL ($url) is a placeholder: set it to where the release's files will be published" ;;
  esac
  authenticode_configured || sign_fail "--publish: no KORVEX_AUTHENTICODE_CERT and KORVEX_AUTHENTICODE_KEY: a published release is signed"
  minisign_configured || sign_fail "--publish: no KORVEX_MINISIGN_KEY: a published release's SHA256SUMS is signed"
  publish_need() {
    case $2 in
      '' | *.invalid/* | *.invalid) sign_fail "--publish: $1 is not set (or a placeholder): set it (docs/release.md)" ;;
    esac
  }
  publish_need KORVEX_RELEASE_INDEX_URL "${KORVEX_RELEASE_INDEX_URL:-}"
  publish_need KORVEX_HOMEPAGE "${KORVEX_HOMEPAGE:-}"
  publish_need KORVEX_SPDX_NAMESPACE "${KORVEX_SPDX_NAMESPACE:-}"
elif [ -z "${KORVEX_RELEASE_URL:-}" ]; then
  placeholder_warning="release.sh: WARNING: KORVEX_RELEASE_URL is not set: the winget and Scoop manifests and the SBOMs point at the placeholder $folder_url, not where the files will be published. Set it (docs/release.md) and make the release again before publishing."
  echo "$placeholder_warning" >&2
fi

# DIST gets a release of its own: a new or empty folder, or one holding an
# earlier release (every file in it listed in its SHA256SUMS), which is
# replaced. Anything else in it belongs to someone and stays.
dist_foreign() {
  [ -d "$dist" ] || return 0
  (cd "$dist" && {
    if [ -f SHA256SUMS ] && [ ! -L SHA256SUMS ]; then
      sed -n 's/^[0-9a-f]\{64\}  //p' SHA256SUMS | sed 's/^/made /'
      printf 'made SHA256SUMS\nmade SHA256SUMS.minisig\n'
    fi
    find . -mindepth 1 \( ! -type d -o -empty \) -printf '%y %P\n'
  } | awk '$1 == "made" { sub(/^made /, ""); made[$0]; next }
      { type = $1; sub(/^[^ ]+ /, ""); if (type != "f" || !($0 in made)) print }')
}
dist_check() {
  if [ -L "$dist" ] || { [ -e "$dist" ] && [ ! -d "$dist" ]; }; then
    sign_fail "DIST $dist is not a folder: give a new or empty folder"
  fi
  # Names shown, not interpreted: a control character becomes "?".
  foreign=$(dist_foreign | LC_ALL=C tr -c '[:print:]\n' '?')
  if [ -n "$foreign" ]; then
    sign_fail "DIST $dist holds $(echo "$foreign" | wc -l) file(s) that no release made ($(echo "$foreign" | head -3 | paste -s -d , - | sed 's/,/, /g')$([ "$(echo "$foreign" | wc -l)" -gt 3 ] && echo ', ...')): a release goes into a new or empty folder, or replaces an earlier release; move them out or give another folder"
  fi
}

# DIST must hold neither the checkout nor the build.
case $root/ in "$dist"/*) sign_fail "DIST $dist holds the checkout; give a folder of its own" ;; esac
dist_check

# Decided before the long build, so that a key that cannot sign, or a
# certificate Windows would not trust, fails at once.
if authenticode_configured; then
  sign_exe=yes
  authenticode_check
else
  sign_exe=no
fi
if minisign_configured; then
  sign_sums=yes
  public_key=$(minisign_public_key)
else
  sign_sums=no
  public_key=""
fi

if [ -z "$unsigned" ]; then
  unsigned="${RELEASE_BUILD_ROOT:-build-release}/unsigned"
  ./scripts/release-build.sh "$unsigned"
fi
[ -d "$unsigned" ] || sign_fail "$unsigned is not a folder: build it with scripts/release-build.sh $unsigned"
unsigned=$(cd "$unsigned" && pwd -P)

deb_amd64=$(artefact deb amd64)
deb_arm64=$(artefact deb arm64)
setup=$(artefact setup)
portable=$(artefact portable)
web=$(artefact web)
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

case $unsigned/ in "$dist"/*) sign_fail "DIST $dist holds the unsigned build $unsigned; give another folder" ;; esac

# Everything is made in a folder beside DIST and moved in place at the
# end: a failed run never leaves a DIST that looks complete.
stage=$(mktemp -d "$dist.new.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$stage" "$work"' EXIT
# The signers' logs and every tool's temporary files go where the trap
# removes them.
export TMPDIR="$work"
if [ $sign_exe = yes ]; then
  authenticode_trust "$work/trust.pem"
fi
# sign_and_verify IN OUT: a signature that Windows would refuse ends the
# release here, not on a user's machine.
sign_and_verify() {
  authenticode_sign "$1" "$2"
  authenticode_verify "$2" "$work/trust.pem" >/dev/null ||
    sign_fail "the signature of $(basename "$1") does not verify (above); no release was made"
}
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cp "$unsigned/$deb_amd64" "$unsigned/$deb_arm64" "$unsigned/$web" "$stage/"
if [ $sign_exe = yes ]; then
  mkdir "$work/signed"
  for p in $programs; do
    sign_and_verify "$unsigned/windows/$p" "$work/signed/$p"
  done
  KORVEX_WINDOWS_BINARIES="$work/signed" KORVEX_SIGN_UNINSTALLER=1 \
    ./scripts/package-windows.sh "$work/packages" >/dev/null
  for f in "$setup" "$portable"; do
    [ -f "$work/packages/$f" ] || sign_fail "package-windows.sh made no $f from the signed programs"
  done
  sign_and_verify "$work/packages/$setup" "$stage/$setup"
  cp "$work/packages/$portable" "$stage/"
  signing="The Windows programs ($(echo "$programs" | paste -s -d , - | sed 's/,/, /g')) and the installer carry an Authenticode signature (SHA-256, no time stamp: it is valid while the certificate is)."
else
  cp "$unsigned/$setup" "$unsigned/$portable" "$stage/"
  echo "release.sh: no KORVEX_AUTHENTICODE_CERT and KORVEX_AUTHENTICODE_KEY: the Windows programs and the installer are NOT signed" >&2
  signing="**Unsigned:** the Windows programs and the installer in this release carry no Authenticode signature; Windows will warn that the publisher is unknown."
fi
if [ $sign_sums = yes ]; then
  signing="$signing SHA256SUMS is signed with minisign (SHA256SUMS.minisig)."
else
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
  minisign -Vm "$stage/SHA256SUMS" -P "$public_key" >/dev/null 2>&1 ||
    sign_fail "SHA256SUMS.minisig does not verify with the public key of KORVEX_MINISIGN_KEY; no release was made"
fi

# Fixed times and modes in DIST, like the artefacts themselves.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod -R u=rwX,go=rX "$stage"
# Checked again: the folder may have changed during the build.
dist_check
rm -rf "$dist"
mv "$stage" "$dist"
trap - EXIT
rm -rf "$work"
echo "release.sh: korvex-update $version in $dist"
(cd "$dist" && ls -l)
[ -z "$placeholder_warning" ] || echo "$placeholder_warning" >&2
