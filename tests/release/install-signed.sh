#!/bin/sh
# The signed installer still opens (NSIS checks its own integrity, and a
# signature appended in the wrong place breaks it) and installs the signed
# programs, not the unsigned ones: a silent install under Wine, in a
# prefix of its own that is removed afterwards.
#
#   install-signed.sh SETUP.exe SIGNED_PROGRAMS_DIR
set -eu
setup=$1
signed=$2
prefix=$(mktemp -d /tmp/korvex-release-wine.XXXXXX)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

timeout 300 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
if ! timeout 120 wine "$setup" /S >/dev/null 2>&1; then
  echo "install-signed.sh: the signed installer did not install (integrity check or a crash)" >&2
  exit 1
fi
timeout 60 wineserver -w
installed="$prefix/drive_c/Program Files/Korvex Update"
failed=0
for program in "$signed"/*.exe; do
  name=$(basename "$program")
  if ! cmp -s "$program" "$installed/$name"; then
    echo "install-signed.sh: $name as installed is not the signed program" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "install-signed.sh: the signed installer installs the signed programs"
exit $failed
