#!/bin/sh
# The release's checks: a throwaway Authenticode certificate and minisign
# key made here (in a temporary folder, removed at the end), release.sh
# into a temporary dist, then:
#   - osslsigncode verify of every signed program and the installer, which
#     must cover the file; a tampered copy and a foreign certificate fail;
#   - sha256sum -c and minisign -V of SHA256SUMS; a tampered SHA256SUMS and
#     another key fail;
#   - the signed installer installs the signed programs under Wine;
#   - the SBOMs and the winget and Scoop manifests carry their required
#     fields and the artefacts' hashes, and the checker finds each fault
#     put into a copy (tests/release/check_release_faults.py); the notes
#     take the right changelog entries (tests/release/release_notes_cases.py),
#     and the SBOMs the right licences (tests/release/debian_copyright_cases.py);
#   - a second signed run gives the same bytes; a run without keys says it
#     is unsigned; a half-given key is refused;
# then scripts/test-reproducible.sh on the same unsigned build.
# RELEASE_UNSIGNED=DIR reuses a folder that release-build.sh filled.
set -eu
cd "$(dirname "$0")/.."

# shellcheck source=scripts/timed-step.sh
. ./scripts/timed-step.sh
# shellcheck source=scripts/release/sign.sh
. ./scripts/release/sign.sh

./scripts/install-deps.sh osslsigncode minisign openssl python3-yaml unzip

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
failures=0
fail() {
  echo "test-release.sh: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "test-release.sh: ok: $*"
}

# Throwaway keys, never the release's.
umask 077
openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=Korvex Update CI throwaway" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=Someone else" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/other-key.pem" -out "$tmp/other-cert.pem" 2>/dev/null
minisign -G -W -p "$tmp/minisign.pub" -s "$tmp/minisign.key" >/dev/null
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.key" >/dev/null
umask 022

version=$(sed -n 's/^project(korvex-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# One time for the build, the release and the SBOMs' check (release.sh's
# and release-build.sh's default).
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

unsigned=${RELEASE_UNSIGNED:-${RELEASE_BUILD_ROOT:-build-release}/unsigned}
if [ -z "${RELEASE_UNSIGNED:-}" ]; then
  step "unsigned build" ./scripts/release-build.sh "$unsigned"
fi

signed_release() {
  KORVEX_AUTHENTICODE_CERT="$tmp/cert.pem" KORVEX_AUTHENTICODE_KEY="$tmp/key.pem" \
    KORVEX_MINISIGN_KEY="$tmp/minisign.key" ./scripts/release.sh --unsigned "$unsigned" "$1" >"$tmp/release.log" 2>&1 ||
    { cat "$tmp/release.log" >&2; echo "test-release.sh: release.sh failed" >&2; exit 1; }
}
step "signed release" signed_release "$tmp/dist"
dist=$tmp/dist

# Checksums and their signature.
if (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then pass "sha256sum -c SHA256SUMS"; else fail "sha256sum -c SHA256SUMS"; fi
if minisign -Vm "$dist/SHA256SUMS" -p "$tmp/minisign.pub" >/dev/null; then
  pass "minisign -V SHA256SUMS"
else
  fail "minisign -V SHA256SUMS with the release key"
fi
mkdir "$tmp/tampered"
cp "$dist/SHA256SUMS" "$dist/SHA256SUMS.minisig" "$tmp/tampered/"
# Another first digit in the first checksum.
if [ "$(head -c 1 "$tmp/tampered/SHA256SUMS")" = 0 ]; then digit=1; else digit=0; fi
sed -i "1s/^./$digit/" "$tmp/tampered/SHA256SUMS"
cmp -s "$dist/SHA256SUMS" "$tmp/tampered/SHA256SUMS" && fail "the tampered SHA256SUMS is unchanged"
if minisign -Vm "$tmp/tampered/SHA256SUMS" -p "$tmp/minisign.pub" >/dev/null 2>&1; then
  fail "minisign accepted a tampered SHA256SUMS"
else
  pass "minisign refuses a tampered SHA256SUMS"
fi
if minisign -Vm "$dist/SHA256SUMS" -p "$tmp/other.pub" >/dev/null 2>&1; then
  fail "minisign accepted SHA256SUMS with another key"
else
  pass "minisign refuses SHA256SUMS checked with another key"
fi
cp "$dist/korvex-update-$version-web.zip" "$tmp/tampered/"
printf 'x' >>"$tmp/tampered/korvex-update-$version-web.zip"
if (cd "$tmp/tampered" && grep " korvex-update-$version-web.zip\$" "$dist/SHA256SUMS" | sha256sum --quiet -c) >/dev/null 2>&1; then
  fail "sha256sum -c accepted a changed download"
else
  pass "sha256sum -c refuses a changed download"
fi

# Authenticode: the programs as the zip holds them, and the installer.
unzip -q "$dist/korvex-update-$version-windows-x64.zip" -d "$tmp/zip"
programs=$(cd "$unsigned/windows" && ls -- *.exe)
signed=""
for p in $programs; do
  f=$(find "$tmp/zip" -name "$p" -type f)
  [ -n "$f" ] || { fail "$p is not in the zip"; continue; }
  cmp -s "$f" "$unsigned/windows/$p" && fail "$p in the zip is the unsigned program"
  signed="$signed $f"
done
signed="$signed $dist/korvex-update-$version-windows-x64-setup.exe"
for f in $signed; do
  if authenticode_verify "$f" "$tmp/cert.pem"; then :; else fail "the signature of $(basename "$f")"; fi
  cp "$f" "$tmp/tampered/t.exe"
  # A byte in the code, well inside what the signature covers.
  printf 'X' | dd of="$tmp/tampered/t.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  if why=$(authenticode_verify "$tmp/tampered/t.exe" "$tmp/cert.pem" 2>&1); then
    fail "a tampered $(basename "$f") passed"
  elif echo "$why" | grep -q -E 'MISMATCH|is not the file'; then
    pass "a tampered $(basename "$f") fails: its digest is not the signed one"
  else
    fail "a tampered $(basename "$f") fails, but not on its digest: $why"
  fi
  if authenticode_verify "$f" "$tmp/other-cert.pem" >/dev/null 2>&1; then
    fail "$(basename "$f") passed against another certificate"
  fi
done
if authenticode_verify "$unsigned/korvex-update-$version-windows-x64-setup.exe" "$tmp/cert.pem" >/dev/null 2>&1; then
  fail "the unsigned installer passed"
fi
signed_install() {
  ./tests/release/install-signed.sh "$@" || fail "the signed installer under Wine"
}
step "signed installer under Wine" signed_install "$dist/korvex-update-$version-windows-x64-setup.exe" \
  "$tmp/zip/korvex-update-$version-windows-x64"

# SBOMs and manifests, and each fault the checker must find.
if /usr/bin/python3 scripts/release/check_release.py "$dist" "$version"; then
  pass "SBOMs, winget and Scoop manifests"
else
  fail "SBOMs, winget and Scoop manifests"
fi
if /usr/bin/python3 tests/release/check_release_faults.py "$dist" "$version"; then :; else fail "the checker missed a fault"; fi
if python3 tests/release/release_notes_cases.py; then :; else fail "the release notes"; fi
if python3 tests/release/debian_copyright_cases.py; then :; else fail "the licences read from Debian's copyright files"; fi

# The same keys sign the same build into the same bytes.
step "second signed release" signed_release "$tmp/dist2"
if cmp -s "$dist/SHA256SUMS" "$tmp/dist2/SHA256SUMS" && cmp -s "$dist/SHA256SUMS.minisig" "$tmp/dist2/SHA256SUMS.minisig"; then
  pass "a second signed release is byte for byte the same"
else
  fail "a second signed release differs:"
  diff "$dist/SHA256SUMS" "$tmp/dist2/SHA256SUMS" >&2 || true
fi
rm -rf "$tmp/dist2"

# No keys: unsigned, and it says so.
env -u KORVEX_AUTHENTICODE_CERT -u KORVEX_AUTHENTICODE_KEY -u KORVEX_MINISIGN_KEY \
  ./scripts/release.sh --unsigned "$unsigned" "$tmp/plain" >"$tmp/plain.log" 2>&1 ||
  { cat "$tmp/plain.log" >&2; fail "release.sh without keys"; }
if grep -q 'NOT signed' "$tmp/plain.log" && grep -q 'Unsigned' "$tmp/plain/release-notes.md" &&
  grep -q 'SHA256SUMS is not signed' "$tmp/plain/release-notes.md" && [ ! -e "$tmp/plain/SHA256SUMS.minisig" ] &&
  cmp -s "$tmp/plain/korvex-update-$version-windows-x64-setup.exe" "$unsigned/korvex-update-$version-windows-x64-setup.exe"; then
  pass "without keys the release is unsigned and says so"
else
  fail "without keys the release does not say plainly that it is unsigned"
fi
rm -rf "$tmp/plain"
if KORVEX_AUTHENTICODE_CERT="$tmp/cert.pem" ./scripts/release.sh --unsigned "$unsigned" "$tmp/half" >"$tmp/half.log" 2>&1; then
  fail "release.sh signed with a certificate and no key"
elif grep -q 'KORVEX_AUTHENTICODE_KEY is not' "$tmp/half.log" && [ ! -e "$tmp/half" ]; then
  pass "a certificate without its key is refused, and no dist is left"
else
  cat "$tmp/half.log" >&2
  fail "a certificate without its key: wrong message or a dist left behind"
fi
if grep -r -l -F "$(sed -n 2p "$tmp/key.pem")" "$tmp"/*.log >/dev/null 2>&1; then
  fail "a log shows the private key"
fi

[ "$failures" -eq 0 ] || { echo "test-release.sh: $failures check(s) failed" >&2; exit 1; }

if [ -x scripts/test-reproducible.sh ]; then
  step "reproducible" ./scripts/test-reproducible.sh "$unsigned"
else
  echo "test-release.sh: scripts/test-reproducible.sh is not there yet" >&2
  exit 1
fi
