# shellcheck shell=sh
# Sourced by scripts/release.sh and scripts/test-release.sh (not run).
# Keys come only from the environment, as file paths:
#   KORVEX_AUTHENTICODE_CERT   PEM certificate (with its chain) for Authenticode
#   KORVEX_AUTHENTICODE_KEY    PEM private key of that certificate
#   KORVEX_AUTHENTICODE_PASSWORD_FILE  the key's password, if it has one
#   KORVEX_MINISIGN_KEY        minisign secret key for SHA256SUMS
#   KORVEX_MINISIGN_PASSWORD_FILE      its password, if it has one
# Nothing here prints a key or a password; tool output goes to a log that
# is shown only when the tool failed.

sign_fail() {
  echo "release: $*" >&2
  exit 1
}

# A key file must be a regular file we can read: not a FIFO that would
# hang the signer, not a folder, not missing.
sign_check_file() {
  if [ ! -f "$2" ] || [ ! -r "$2" ]; then
    sign_fail "$1 is $2, which is not a readable file"
  fi
}

# 0 when Authenticode signing is configured, 1 when it is not; a half
# configuration is an error, not a silent unsigned release.
authenticode_configured() {
  if [ -z "${KORVEX_AUTHENTICODE_CERT:-}" ] && [ -z "${KORVEX_AUTHENTICODE_KEY:-}" ]; then
    return 1
  fi
  [ -n "${KORVEX_AUTHENTICODE_CERT:-}" ] || sign_fail "KORVEX_AUTHENTICODE_KEY is set but KORVEX_AUTHENTICODE_CERT is not: give both, or neither for an unsigned release"
  [ -n "${KORVEX_AUTHENTICODE_KEY:-}" ] || sign_fail "KORVEX_AUTHENTICODE_CERT is set but KORVEX_AUTHENTICODE_KEY is not: give both, or neither for an unsigned release"
  sign_check_file KORVEX_AUTHENTICODE_CERT "$KORVEX_AUTHENTICODE_CERT"
  sign_check_file KORVEX_AUTHENTICODE_KEY "$KORVEX_AUTHENTICODE_KEY"
  if [ -n "${KORVEX_AUTHENTICODE_PASSWORD_FILE:-}" ]; then
    sign_check_file KORVEX_AUTHENTICODE_PASSWORD_FILE "$KORVEX_AUTHENTICODE_PASSWORD_FILE"
  fi
  return 0
}

# The certificates a signature is checked against: the system's roots,
# and the given certificate itself when it is its own root (a test's).
authenticode_trust() {
  if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    cat /etc/ssl/certs/ca-certificates.crt "$KORVEX_AUTHENTICODE_CERT" >"$1"
  else
    cat "$KORVEX_AUTHENTICODE_CERT" >"$1"
  fi
}

# authenticode_check: before anything is built, the key opens with its
# password and is the certificate's, and the certificate is one that
# Windows trusts for signing programs today. A fault found after the build
# would cost the whole build; one found by Windows, the users' trust.
authenticode_check() {
  check_dir=$(mktemp -d)
  if [ -n "${KORVEX_AUTHENTICODE_PASSWORD_FILE:-}" ]; then
    check_pass="file:$KORVEX_AUTHENTICODE_PASSWORD_FILE"
  else
    check_pass="pass:"
  fi
  if ! openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -pubkey >"$check_dir/cert.pub" 2>/dev/null; then
    rm -rf "$check_dir"
    sign_fail "KORVEX_AUTHENTICODE_CERT ($KORVEX_AUTHENTICODE_CERT) holds no PEM certificate"
  fi
  check_subject=$(openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
  if ! openssl pkey -in "$KORVEX_AUTHENTICODE_KEY" -passin "$check_pass" -pubout -out "$check_dir/key.pub" \
    </dev/null >/dev/null 2>&1; then
    rm -rf "$check_dir"
    if [ -n "${KORVEX_AUTHENTICODE_PASSWORD_FILE:-}" ]; then
      sign_fail "KORVEX_AUTHENTICODE_KEY does not open with the password in KORVEX_AUTHENTICODE_PASSWORD_FILE: the password is wrong, or the file is not a PEM private key"
    fi
    sign_fail "KORVEX_AUTHENTICODE_KEY does not open: it has a password (give it in KORVEX_AUTHENTICODE_PASSWORD_FILE), or it is not a PEM private key"
  fi
  if ! cmp -s "$check_dir/cert.pub" "$check_dir/key.pub"; then
    rm -rf "$check_dir"
    sign_fail "KORVEX_AUTHENTICODE_KEY is not the key of the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject): give that certificate's own key"
  fi
  check_end=$(openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -enddate | sed 's/^notAfter=//')
  if ! openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -checkend 0 >/dev/null; then
    rm -rf "$check_dir"
    sign_fail "the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject) expired on $check_end: Windows does not trust what it signs; renew it"
  fi
  check_start=$(openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -startdate | sed 's/^notBefore=//')
  if [ "$(date -u -d "$check_start" +%s)" -gt "$(date -u +%s)" ]; then
    rm -rf "$check_dir"
    sign_fail "the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject) is not valid before $check_start: Windows does not trust what it signs until then"
  fi
  check_eku=$(openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -ext extendedKeyUsage 2>/dev/null |
    sed -n '2,$p' | sed 's/^ *//' | paste -s -d ' ' -)
  case $check_eku in
    *"Code Signing"*) ;;
    *)
      rm -rf "$check_dir"
      sign_fail "the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject) is not for code signing (its extended key usage: ${check_eku:-none}): Windows does not trust it to sign programs; use a code-signing certificate"
      ;;
  esac
  check_ku=$(openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -ext keyUsage 2>/dev/null | sed -n '2,$p')
  if [ -n "$check_ku" ] && ! echo "$check_ku" | grep -q 'Digital Signature'; then
    rm -rf "$check_dir"
    sign_fail "the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject) may not make signatures (its key usage lacks Digital Signature): use a code-signing certificate"
  fi
  authenticode_trust "$check_dir/trust.pem"
  if ! check_why=$(openssl verify -CAfile "$check_dir/trust.pem" -untrusted "$KORVEX_AUTHENTICODE_CERT" \
    "$KORVEX_AUTHENTICODE_CERT" 2>&1); then
    rm -rf "$check_dir"
    sign_fail "the certificate in KORVEX_AUTHENTICODE_CERT ($check_subject) does not lead to a root this system trusts ($(echo "$check_why" | grep -m1 -i error)): put its intermediate certificates after it in the file"
  fi
  rm -rf "$check_dir"
  if ! openssl x509 -in "$KORVEX_AUTHENTICODE_CERT" -noout -checkend 2592000 >/dev/null; then
    echo "release: WARNING: the certificate in KORVEX_AUTHENTICODE_CERT expires on $check_end, in less than 30 days; signatures without a time stamp are trusted only until then" >&2
  fi
}

minisign_configured() {
  [ -n "${KORVEX_MINISIGN_KEY:-}" ] || return 1
  sign_check_file KORVEX_MINISIGN_KEY "$KORVEX_MINISIGN_KEY"
  if [ -n "${KORVEX_MINISIGN_PASSWORD_FILE:-}" ]; then
    sign_check_file KORVEX_MINISIGN_PASSWORD_FILE "$KORVEX_MINISIGN_PASSWORD_FILE"
  fi
  return 0
}

# authenticode_sign IN OUT: no time-stamp server (a release is built
# offline) and the signing time fixed to SOURCE_DATE_EPOCH, so that the
# same key signs the same program into the same bytes.
authenticode_sign() {
  sign_in=$1
  sign_out=$2
  set -- -certs "$KORVEX_AUTHENTICODE_CERT" -key "$KORVEX_AUTHENTICODE_KEY"
  if [ -n "${KORVEX_AUTHENTICODE_PASSWORD_FILE:-}" ]; then
    set -- "$@" -readpass "$KORVEX_AUTHENTICODE_PASSWORD_FILE"
  fi
  sign_log=$(mktemp)
  rm -f "$sign_out"
  if ! osslsigncode sign "$@" -n "Korvex Update" -h sha256 -time "$SOURCE_DATE_EPOCH" \
    -in "$sign_in" -out "$sign_out" >"$sign_log" 2>&1 </dev/null; then
    cat "$sign_log" >&2
    rm -f "$sign_log" "$sign_out"
    sign_fail "osslsigncode could not sign $(basename "$sign_in") (is the key the certificate's, and its password file right?)"
  fi
  rm -f "$sign_log"
}

# authenticode_verify FILE CAFILE: the signature is valid up to CAFILE and
# covers this very file: osslsigncode's digest of the file equals the one
# signed. Says which, and returns 1 otherwise.
authenticode_verify() {
  verify_out=$(osslsigncode verify -CAfile "$2" -in "$1" 2>&1 </dev/null) || {
    echo "authenticode: $(basename "$1"): osslsigncode verify failed:" >&2
    echo "$verify_out" | grep -E 'MISMATCH|Failed|failed|error|No signature' | sed 's/^/    /' >&2
    return 1
  }
  current=$(echo "$verify_out" | sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' | head -1)
  computed=$(echo "$verify_out" | sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' | head -1)
  if [ -z "$current" ] || [ "$current" != "$computed" ] || echo "$verify_out" | grep -q MISMATCH ||
    ! echo "$verify_out" | grep -q '^Signature verification: ok'; then
    echo "authenticode: $(basename "$1"): the signed digest ($current) is not the file's ($computed)" >&2
    return 1
  fi
  echo "authenticode: $(basename "$1"): signature ok, covers the file (SHA-256 digest $computed)"
}

# minisign_sign FILE TRUSTED_COMMENT: FILE.minisig. A fixed trusted comment
# in place of minisign's time stamp keeps the signature reproducible.
minisign_sign() {
  if [ -n "${KORVEX_MINISIGN_PASSWORD_FILE:-}" ]; then
    minisign_in=$KORVEX_MINISIGN_PASSWORD_FILE
  else
    minisign_in=/dev/null
  fi
  sign_log=$(mktemp)
  if ! minisign -S -s "$KORVEX_MINISIGN_KEY" -m "$1" -x "$1.minisig" -t "$2" \
    -c "signature from the Korvex Update release key" <"$minisign_in" >"$sign_log" 2>&1; then
    grep -v -i password "$sign_log" >&2 || true
    rm -f "$sign_log" "$1.minisig"
    sign_fail "minisign could not sign $(basename "$1") with KORVEX_MINISIGN_KEY (a key with a password needs KORVEX_MINISIGN_PASSWORD_FILE)"
  fi
  rm -f "$sign_log"
}

# The public key (its second line, as minisign -P takes it) of the secret key.
minisign_public_key() {
  pub_dir=$(mktemp -d)
  if [ -n "${KORVEX_MINISIGN_PASSWORD_FILE:-}" ]; then
    minisign_in=$KORVEX_MINISIGN_PASSWORD_FILE
  else
    minisign_in=/dev/null
  fi
  if ! minisign -R -s "$KORVEX_MINISIGN_KEY" -p "$pub_dir/key.pub" <"$minisign_in" >/dev/null 2>&1; then
    rm -rf "$pub_dir"
    sign_fail "minisign could not open KORVEX_MINISIGN_KEY: not a minisign secret key, or its password is missing or wrong (KORVEX_MINISIGN_PASSWORD_FILE)"
  fi
  sed -n 2p "$pub_dir/key.pub"
  rm -rf "$pub_dir"
}
