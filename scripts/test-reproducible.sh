#!/bin/sh
# Checks that the release artefacts are reproducible: builds this commit a
# second time and compares every artefact, byte for byte, with the first
# build in FIRST_OUT_DIR (scripts/release-build.sh's output from this
# checkout, reused as it is).
#
#   scripts/test-reproducible.sh FIRST_OUT_DIR
#
# The second build is reprotest's (Debian) experiment, run on a fresh
# clone of HEAD with the first build as its control: another folder, a
# later time (faketime, 400 days on), umask 0077, the zh_CN.UTF-8 locale,
# the time zone GMT-14, HOME and PATH changed, an extra environment
# variable, directory entries shuffled (disorderfs), another host and
# domain name, another kernel name, other CPUs. Every artefact counts, not
# just the .deb files. When something differs, diffoscope's report says
# what, and the check fails. JOBS is how many compile at once (default: every core).
set -eu
if [ $# -ne 1 ]; then
  echo "usage: scripts/test-reproducible.sh FIRST_OUT_DIR" >&2
  exit 2
fi
if [ ! -d "$1" ]; then
  echo "test-reproducible.sh: $1 is not a folder; build it first: scripts/release-build.sh $1" >&2
  exit 2
fi
first=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
# reprotest shows differences with diffoscope (diffoscope-minimal: the
# full one pulls in hundreds of packages); faketime and disorderfs make
# its time and file-order variations; locales has the locale's source.
./scripts/install-deps.sh reprotest diffoscope-minimal faketime disorderfs locales
# shellcheck disable=SC2034 # the artefact names use it
version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# shellcheck source=scripts/release/artefacts.sh
. ./scripts/release/artefacts.sh

# The release's files by name: the same set must come out of both builds.
expected="$(artefact deb amd64) $(artefact deb arm64) $(artefact setup) $(artefact portable) $(artefact web)"
for name in $expected; do
  if [ ! -f "$first/$name" ]; then
    echo "test-reproducible.sh: $first has no $name; is it scripts/release-build.sh's output?" >&2
    exit 1
  fi
done
if ! ls "$first"/windows/*.exe >/dev/null 2>&1; then
  echo "test-reproducible.sh: $first/windows holds no programs; is it scripts/release-build.sh's output?" >&2
  exit 1
fi
# The second build is of HEAD; the first must be of it too.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-reproducible.sh: the checkout has uncommitted changes, so the first build is not HEAD's;" >&2
  echo "  commit them and build FIRST_OUT_DIR again" >&2
  exit 1
fi
commit=$(git rev-parse HEAD)
# release-build.sh gives its files the commit's time: a folder of another
# commit's build would only show up below as a wall of differences.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
if [ "$(stat -c %Y "$first/$(artefact deb amd64)")" != "$epoch" ]; then
  echo "test-reproducible.sh: $first was not built from this commit (its files' time is not $epoch);" >&2
  echo "  build it again: scripts/release-build.sh $first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-reproducible.XXXXXX")
trap 'status=$?; rm -rf "$work"; exit $status' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

git clone -q --no-local "$root" "$work/source"
git -C "$work/source" checkout -q --detach "$commit"
# Everything that is not release-build.sh's output stays out of the
# comparison; the files keep their names below release/.
mkdir -p "$work/control/source-root/release/windows"
cp "$first"/korvex-update* "$work/control/source-root/release/"
cp "$first"/windows/*.exe "$work/control/source-root/release/windows/"
artefacts="release/*.deb release/*.exe release/*.zip release/windows/*.exe"

# Signing packs the installer and the zip again from the signed programs:
# the same programs must give the same bytes there too.
KORVEX_WINDOWS_BINARIES="$first/windows" ./scripts/package-windows.sh "$work/repacked" >/dev/null
for name in $(artefact setup) $(artefact portable); do
  if ! cmp -s "$first/$name" "$work/repacked/$name"; then
    echo "test-reproducible.sh: $name packed again from $first/windows differs:" >&2
    diffoscope "$first/$name" "$work/repacked/$name" || true
    exit 1
  fi
done

# The experiment's locale must exist, or the programs fall back to C and
# the locale is not varied at all.
mkdir -p "$work/locales"
localedef -i zh_CN -f UTF-8 "$work/locales/zh_CN.UTF-8"
export LOCPATH="$work/locales"
# reprotest's HOME does not exist; emscripten's cache must not be there.
# shellcheck source=scripts/emscripten-cache.sh
. ./scripts/emscripten-cache.sh
# The same for libsodium, built once per source version and compiler
# (build-sodium.sh): the second build links the first one's, as it does
# Debian's -dev packages (dpkg-source could not even unpack its source
# under the experiment's faked time).
export KORVEX_DEPS_CACHE="${KORVEX_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvex-update/deps}"

# Not varied: user_group (it needs a second account that sudo may build
# as); umask is set by the build command itself (0077, stricter than
# reprotest's 0002). The file order needs FUSE and the host name a user
# namespace: a machine without them says so and goes on without.
variations="+all,-user_group,-umask"
if [ ! -c /dev/fuse ]; then
  echo "test-reproducible.sh: no /dev/fuse here, so the order of directory entries is not varied" >&2
  variations="$variations,-fileordering"
fi
if ! unshare -r --uts true 2>/dev/null; then
  echo "test-reproducible.sh: no user namespaces here, so the host name is not varied" >&2
  variations="$variations,-domain_host"
fi
echo "== test-reproducible.sh: second build of $commit, compared with $first" >&2
status=0
reprotest --verbosity 1 --min-cpus 1 \
  --variations "$variations" \
  --vary "time.faketimes+=+400days" --vary "locales.locale+=zh_CN.UTF-8" \
  --control-build "$work/control" --store-dir "$work/store" \
  --build-command "umask 0077; JOBS=${JOBS:-$(nproc)} ./scripts/release-build.sh release >/dev/null; cp -R release \"$work/second\"" \
  "$work/source" "$artefacts" -- null || status=$?

# Byte for byte, whatever reprotest's comparison made of it.
second="$work/second"
if [ ! -d "$second" ]; then
  echo "test-reproducible.sh: the second build failed (see above)" >&2
  exit 1
fi
differ=""
names=$(cd "$first" && ls korvex-update* windows/*.exe)
second_names=$(cd "$second" && ls korvex-update* windows/*.exe)
if [ "$names" != "$second_names" ]; then
  echo "test-reproducible.sh: the two builds made different files:" >&2
  printf 'first:\n%s\nsecond:\n%s\n' "$names" "$second_names" >&2
  status=1
fi
for name in $names; do
  if ! cmp -s "$first/$name" "$second/$name"; then
    differ="$differ $name"
  fi
done
if [ -n "$differ" ]; then
  echo "test-reproducible.sh: not reproducible:$differ" >&2
  if [ "$status" -eq 0 ]; then
    for name in $differ; do
      diffoscope "$first/$name" "$second/$name" || true
    done
  fi
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "test-reproducible.sh: reprotest failed (see above)" >&2
  exit 1
fi
echo "test-reproducible.sh: both builds gave the same bytes:" >&2
# shellcheck disable=SC2086 # a list of file names without spaces
(cd "$first" && sha256sum $names) >&2
