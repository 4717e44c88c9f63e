#!/bin/sh
# The site of a build given the maker's key, as its build step makes it
# (src/platform/web/make_site_keys.cmake), without the web build: keys/
# with the key and its index, the demo's samples signed with a key of the
# build's own that verifies them, that key's secret half gone, and the
# service worker keeping the keys.
# Usage: site_keys_test.sh SOURCE_DIR SAMPLE_IMAGE
set -eu
source_dir=$1
sample=$2
if ! command -v minisign >/dev/null 2>&1; then
  echo "minisign is not installed"
  exit 77
fi
work=$(mktemp -d /tmp/korvex-site-keys.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
check() {
  if eval "$1"; then :; else
    echo "FAILED: $2"
    failed=1
  fi
}
site="$work/site"
mkdir -p "$site/samples"
cp "$sample" "$site/samples/sample-firmware.dat"
cp "$sample" "$site/samples/sample-firmware-small.dat"
minisign -G -f -W -p "$work/Korvex Maker.pub" -s "$work/maker.key" >/dev/null
cmake -DSITE="$site" -DKEY="$work/Korvex Maker.pub" -DMINISIGN="$(command -v minisign)" \
  -DWORK="$work/demo-key" "-DSAMPLES=sample-firmware.dat;sample-firmware-small.dat" \
  -P "$source_dir/src/platform/web/make_site_keys.cmake"
check 'cmp -s "$site/keys/Korvex Maker.pub" "$work/Korvex Maker.pub"' "keys/ holds the maker's key"
check '[ "$(cat "$site/keys/index.txt")" = "Korvex Maker.pub" ]' "keys/index.txt names it"
check '[ "$(head -n 1 "$site/samples/demo-key.pub")" = "untrusted comment: Demo samples" ]' \
  "the demo's key names its signer"
for name in sample-firmware.dat sample-firmware-small.dat; do
  check 'minisign -V -q -p "$site/samples/demo-key.pub" -m "$site/samples/$name"' \
    "the demo's key verifies $name"
  check '! minisign -V -q -p "$site/keys/Korvex Maker.pub" -m "$site/samples/$name" 2>/dev/null' \
    "$name is not signed as the maker's"
done
check '[ ! -e "$work/demo-key" ] && [ -z "$(find "$site" -name "*.key")" ]' \
  "the demo key's secret half is gone"

cp "$source_dir/src/platform/web/site/sw.js.in" "$work/sw.js.in"
touch "$site/index.html"
cmake -DSITE="$site" "-DFILES=index.html;keys/index.txt;keys/Korvex Maker.pub" \
  -DTEMPLATE="$work/sw.js.in" -P "$source_dir/src/platform/web/make_service_worker.cmake"
check 'grep -F "\"keys/Korvex Maker.pub\": \"$(sha256sum "$site/keys/Korvex Maker.pub" | cut -c1-64)\"" "$site/sw.js" >/dev/null' \
  "the offline copy keeps the key"
[ $failed -eq 0 ] && echo "site keys: passed"
exit $failed
