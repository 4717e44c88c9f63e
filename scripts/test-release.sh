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
# shellcheck source=scripts/release/artefacts.sh
. ./scripts/release/artefacts.sh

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
setup=$(artefact setup)
portable=$(artefact portable)
web=$(artefact web)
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
if grep -q -F 'verify it with this minisign public key' "$dist/release-notes.md" &&
  grep -q -x -F "$(sed -n 2p "$tmp/minisign.pub")" "$dist/release-notes.md"; then
  pass "the notes name the public key to verify SHA256SUMS.minisig with"
else
  fail "the notes do not say to verify SHA256SUMS.minisig with the release's public key"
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
cp "$dist/$web" "$tmp/tampered/"
printf 'x' >>"$tmp/tampered/$web"
if (cd "$tmp/tampered" && grep " $web\$" "$dist/SHA256SUMS" | sha256sum --quiet -c) >/dev/null 2>&1; then
  fail "sha256sum -c accepted a changed download"
else
  pass "sha256sum -c refuses a changed download"
fi

# Authenticode: the programs as the zip holds them, and the installer.
unzip -q "$dist/$portable" -d "$tmp/zip"
programs=$(cd "$unsigned/windows" && ls -- *.exe)
signed=""
for p in $programs; do
  f=$(find "$tmp/zip" -name "$p" -type f)
  [ -n "$f" ] || { fail "$p is not in the zip"; continue; }
  cmp -s "$f" "$unsigned/windows/$p" && fail "$p in the zip is the unsigned program"
  signed="$signed $f"
done
signed="$signed $dist/$setup"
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
if authenticode_verify "$unsigned/$setup" "$tmp/cert.pem" >/dev/null 2>&1; then
  fail "the unsigned installer passed"
fi
signed_install() {
  ./tests/release/install-signed.sh "$@" || fail "the signed installer under Wine"
}
step "signed installer under Wine" signed_install "$dist/$setup" \
  "$tmp/zip/${portable%.zip}" "$tmp/cert.pem"

# SBOMs and manifests, and each fault the checker must find.
if /usr/bin/python3 scripts/release/check_release.py "$dist" "$version"; then
  pass "SBOMs, winget and Scoop manifests"
else
  fail "SBOMs, winget and Scoop manifests"
fi
if /usr/bin/python3 tests/release/check_release_faults.py "$dist" "$version"; then :; else fail "the checker missed a fault"; fi
# The licences of what the programs link: not the profiling runtime's
# (gcrt0, gmon, mcount, which they do not link); the site's runtimes whole.
if grep -q -i 'cygwin' "$dist/$portable.spdx.json" "$dist/$setup.spdx.json"; then
  fail "the Windows SBOMs name the licence of mingw-w64's profiling runtime, which the programs do not link"
fi
for component in "compiler-rt" "dlmalloc" "emscripten JavaScript runtime"; do
  grep -q "\"name\": \"$component" "$dist/$web.spdx.json" || fail "the web SBOM leaves out $component"
done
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
env -u KORVEX_AUTHENTICODE_CERT -u KORVEX_AUTHENTICODE_KEY -u KORVEX_MINISIGN_KEY -u KORVEX_RELEASE_URL \
  ./scripts/release.sh --unsigned "$unsigned" "$tmp/plain" >"$tmp/plain.log" 2>&1 ||
  { cat "$tmp/plain.log" >&2; fail "release.sh without keys"; }
if grep -q 'KORVEX_RELEASE_URL is not set' "$tmp/plain.log"; then
  pass "without KORVEX_RELEASE_URL: $(grep 'KORVEX_RELEASE_URL' "$tmp/plain.log" | head -1)"
else
  fail "without KORVEX_RELEASE_URL the release does not say that its addresses are placeholders"
fi
if grep -q 'NOT signed' "$tmp/plain.log" && grep -q 'Unsigned' "$tmp/plain/release-notes.md" &&
  grep -q 'SHA256SUMS is not signed' "$tmp/plain/release-notes.md" && [ ! -e "$tmp/plain/SHA256SUMS.minisig" ] &&
  cmp -s "$tmp/plain/$setup" "$unsigned/$setup"; then
  pass "without keys the release is unsigned and says so"
else
  fail "without keys the release does not say plainly that it is unsigned"
fi
if KORVEX_AUTHENTICODE_CERT="$tmp/cert.pem" ./scripts/release.sh --unsigned "$unsigned" "$tmp/half" >"$tmp/half.log" 2>&1; then
  fail "release.sh signed with a certificate and no key"
elif grep -q 'KORVEX_AUTHENTICODE_KEY is not' "$tmp/half.log" && [ ! -e "$tmp/half" ]; then
  pass "a certificate without its key is refused, and no dist is left"
else
  cat "$tmp/half.log" >&2
  fail "a certificate without its key: wrong message or a dist left behind"
fi
# A folder that holds more than a release is refused, and left as it was;
# a folder with an earlier release is replaced.
mkdir -p "$tmp/photos/photos"
echo a >"$tmp/photos/photos/a.jpg"
if ./scripts/release.sh --unsigned "$unsigned" "$tmp/photos" >"$tmp/photos.log" 2>&1; then
  fail "release.sh made a release over a folder with other files in it"
elif grep -q 'photos/a.jpg' "$tmp/photos.log" && [ -f "$tmp/photos/photos/a.jpg" ] &&
  [ "$(find "$tmp/photos" -type f | wc -l)" -eq 1 ]; then
  pass "a folder with other files is refused, named, and left as it was"
else
  cat "$tmp/photos.log" >&2
  fail "a folder with other files: not refused with the file's name, or changed"
fi
if ./scripts/release.sh --unsigned "$unsigned" "$tmp/plain" >"$tmp/again.log" 2>&1; then
  pass "a release replaces an earlier release in its folder"
else
  cat "$tmp/again.log" >&2
  fail "a release over an earlier one was refused"
fi
rm -rf "$tmp/plain"

# Certificates and keys Windows would not trust, or that cannot sign, end
# the release before anything is built (the unsigned build named here does
# not exist) and leave no release folder.
umask 077
openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=Korvex Update CI no code signing" \
  -addext "extendedKeyUsage=serverAuth" -keyout "$tmp/tls-key.pem" -out "$tmp/tls-cert.pem" 2>/dev/null
mkdir "$tmp/ca"
: >"$tmp/ca/index.txt"
echo 01 >"$tmp/ca/serial"
printf '%s\n' '[ca]' 'default_ca = throwaway' '[throwaway]' "database = $tmp/ca/index.txt" \
  "new_certs_dir = $tmp/ca" "serial = $tmp/ca/serial" 'default_md = sha256' 'policy = any_name' \
  '[any_name]' 'commonName = supplied' '[codesign]' 'extendedKeyUsage = codeSigning' >"$tmp/ca/ca.cnf"
openssl req -new -key "$tmp/key.pem" -subj "/CN=Korvex Update CI expired" -out "$tmp/ca/expired.csr" 2>/dev/null
openssl ca -batch -selfsign -config "$tmp/ca/ca.cnf" -keyfile "$tmp/key.pem" -extensions codesign -notext \
  -startdate 20200101000000Z -enddate 20210101000000Z -in "$tmp/ca/expired.csr" -out "$tmp/expired-cert.pem" 2>/dev/null
openssl pkey -in "$tmp/key.pem" -aes256 -passout pass:right -out "$tmp/locked-key.pem"
echo wrong >"$tmp/wrong-password"
umask 022
# what | certificate | key | password file | what the refusal names
while IFS='|' read -r what cert key password expected; do
  rm -rf "$tmp/refused"
  if KORVEX_AUTHENTICODE_CERT="$cert" KORVEX_AUTHENTICODE_KEY="$key" KORVEX_AUTHENTICODE_PASSWORD_FILE="$password" \
    ./scripts/release.sh --unsigned "$tmp/not-built" "$tmp/refused" >"$tmp/refused.log" 2>&1; then
    fail "release.sh signed with $what"
  elif grep -q -F "$expected" "$tmp/refused.log" && ! grep -q 'not-built' "$tmp/refused.log" && [ ! -e "$tmp/refused" ]; then
    pass "$what is refused before the build: $(grep -F "$expected" "$tmp/refused.log" | head -1)"
  else
    cat "$tmp/refused.log" >&2
    fail "$what: not refused before the build with '$expected', or a release folder left"
  fi
done <<CASES
an expired certificate|$tmp/expired-cert.pem|$tmp/key.pem||expired
a certificate not for code signing|$tmp/tls-cert.pem|$tmp/tls-key.pem||not for code signing
another certificate's key|$tmp/cert.pem|$tmp/other-key.pem||is not the key of the certificate
a wrong key password|$tmp/cert.pem|$tmp/locked-key.pem|$tmp/wrong-password|password
CASES

# A release to publish refuses a placeholder address before the build.
if KORVEX_AUTHENTICODE_CERT="$tmp/cert.pem" KORVEX_AUTHENTICODE_KEY="$tmp/key.pem" KORVEX_MINISIGN_KEY="$tmp/minisign.key" \
  ./scripts/release.sh --publish --unsigned "$tmp/not-built" "$tmp/refused" >"$tmp/publish.log" 2>&1; then
  fail "release.sh --publish went on without KORVEX_RELEASE_URL"
elif grep -q -- '--publish: KORVEX_RELEASE_URL' "$tmp/publish.log" && [ ! -e "$tmp/refused" ]; then
  pass "--publish without KORVEX_RELEASE_URL: $(grep -- '--publish' "$tmp/publish.log")"
else
  cat "$tmp/publish.log" >&2
  fail "--publish without KORVEX_RELEASE_URL: not refused before the build"
fi

# Outside a git checkout, without SOURCE_DATE_EPOCH, the release says what
# to set.
mkdir "$tmp/export"
git ls-files -z CMakeLists.txt scripts packaging | xargs -0 cp --parents -t "$tmp/export"
if (cd "$tmp/export" && env -u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES="$tmp" \
  ./scripts/release.sh --unsigned "$unsigned" "$tmp/nogit-dist") >"$tmp/nogit.log" 2>&1; then
  fail "release.sh outside a git checkout, without SOURCE_DATE_EPOCH, made a release"
elif grep -q 'set SOURCE_DATE_EPOCH' "$tmp/nogit.log" && ! grep -q '^fatal' "$tmp/nogit.log"; then
  pass "outside a git checkout: $(grep 'SOURCE_DATE_EPOCH' "$tmp/nogit.log" | head -1)"
else
  cat "$tmp/nogit.log" >&2
  fail "outside a git checkout the release does not say to set SOURCE_DATE_EPOCH"
fi
rm -rf "$tmp/export"

# The web step as a user who is not root (nobody, in a copy of the
# checkout it owns): Debian's emscripten keeps a frozen cache that only
# root may write. It must build, and build the same site.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chmod 711 "$tmp"
  nobody_root=$tmp/as-nobody
  mkdir -p "$nobody_root/src" "$nobody_root/home"
  git ls-files -z | xargs -0 cp --parents -t "$nobody_root/src"
  chown -R nobody "$nobody_root"
  if (cd "$nobody_root/src" && setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    env -u EM_CACHE -u XDG_CACHE_HOME HOME="$nobody_root/home" WEB_BUILD_DIR="$nobody_root/web" \
    ./scripts/build-web.sh -DKORVEX_BUILD_BENCH=OFF -DKORVEX_REPRODUCIBLE=ON) >"$tmp/nobody.log" 2>&1; then
    differ=""
    for f in korvex.wasm korvex.js; do
      unzip -p "$unsigned/$web" "$f" | cmp -s - "$nobody_root/web/site/$f" || differ="$differ $f"
    done
    if [ -z "$differ" ]; then
      pass "the web step as a user who is not root builds the release's site"
    else
      fail "the web step as a user who is not root built another$differ"
    fi
  else
    tail -20 "$tmp/nobody.log" >&2
    fail "the web step fails for a user who is not root"
  fi
  rm -rf "$nobody_root"
else
  echo "test-release.sh: not root, so the web step is not tried as another user (this run is one)" >&2
fi

# While another apt holds the package database, install-deps.sh says
# who (here without waiting).
mkfifo "$tmp/locked"
python3 -c 'import fcntl, signal, sys
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); print("locked", flush=True); signal.pause()' \
  "$tmp/dpkg-lock" >"$tmp/locked" &
holder=$!
read -r _ <"$tmp/locked"
if KORVEX_DPKG_LOCKS="$tmp/dpkg-lock" KORVEX_APT_LOCK_WAIT=0 ./scripts/install-deps.sh korvex-not-installed \
  >"$tmp/lock.log" 2>&1; then
  fail "install-deps.sh went on while another process held the dpkg lock"
elif grep -q "held by process $holder" "$tmp/lock.log"; then
  pass "install-deps.sh names who holds the dpkg lock: $(grep 'held by' "$tmp/lock.log")"
else
  cat "$tmp/lock.log" >&2
  fail "install-deps.sh does not say who holds the dpkg lock"
fi
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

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
