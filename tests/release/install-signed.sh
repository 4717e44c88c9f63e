#!/bin/sh
# The signed installer under Wine, in a prefix of its own that is removed
# afterwards:
#   - it still opens (NSIS checks its own integrity, and a signature
#     appended in the wrong place breaks it) and installs the signed
#     programs, not the unsigned ones, and a signed uninstaller;
#   - installed into a folder of the user's (/D=), the next install with
#     /S alone (what winget upgrade runs) goes over it, not into Program
#     Files; the uninstall entry says where and how large;
#   - moved to yet another folder, the earlier copy goes and the entry
#     follows; then the uninstaller removes the programs, the entry and
#     the shortcuts.
#
#   install-signed.sh SETUP.exe SIGNED_PROGRAMS_DIR CERT.pem
set -eu
setup=$1
signed=$2
cert=$3
# shellcheck source=scripts/release/sign.sh
. "$(dirname "$0")/../../scripts/release/sign.sh"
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

failed=0
problem() {
  echo "install-signed.sh: $*" >&2
  failed=1
}
# install ARGS...: runs the installer (or another program) and waits until
# every process it started has ended (NSIS's uninstaller restarts itself
# from a copy).
run() {
  if ! timeout 120 wine "$@" >/dev/null 2>&1; then
    return 1
  fi
  timeout 60 wineserver -w
}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvex Update'
entry() {
  timeout 60 wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
c=$prefix/drive_c
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"

timeout 300 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
tools='C:\Tools\Korvex'
if ! run "$setup" /S "/D=$tools"; then
  echo "install-signed.sh: the signed installer did not install (integrity check or a crash)" >&2
  exit 1
fi
installed="$c/Tools/Korvex"
for program in "$signed"/*.exe; do
  name=$(basename "$program")
  if ! cmp -s "$program" "$installed/$name"; then
    problem "$name as installed is not the signed program"
  fi
done
[ -f "$installed/THIRD-PARTY-NOTICES.txt" ] || problem "the installer did not install THIRD-PARTY-NOTICES.txt"
if [ -f "$installed/uninstall.exe" ]; then
  authenticode_verify "$installed/uninstall.exe" "$cert" >/dev/null || problem "the installed uninstall.exe is not signed (above)"
else
  problem "the installer wrote no uninstall.exe"
fi

# The next install, without /D.
rm "$installed/README.txt"
run "$setup" /S || problem "the second install (an upgrade) failed"
[ -f "$installed/README.txt" ] || problem "the upgrade did not go into the folder of the first install ($tools)"
[ ! -e "$c/Program Files/Korvex Update" ] || problem "the upgrade went into Program Files, not into $tools"
[ "$(entry InstallLocation)" = "$tools" ] || problem "after the upgrade the entry's InstallLocation is '$(entry InstallLocation)', not $tools"
size=$(entry EstimatedSize)
case $size in
  0x[0-9a-f]*) [ $((size)) -gt 100 ] || problem "the entry's EstimatedSize is $size KB" ;;
  *) problem "the uninstall entry has no EstimatedSize" ;;
esac

# Into another folder: the earlier copy goes.
other='C:\Other\Korvex'
run "$setup" /S "/D=$other" || problem "the install into $other failed"
[ ! -e "$installed" ] || problem "installed into $other, the copy in $tools is left: $(ls "$installed" | paste -s -d ' ' -)"
[ "$(entry InstallLocation)" = "$other" ] || problem "after the move the entry's InstallLocation is '$(entry InstallLocation)', not $other"

# The uninstaller the entry names.
run "$c/Other/Korvex/uninstall.exe" /S || problem "the uninstaller failed"
[ ! -e "$c/Other/Korvex" ] || problem "the uninstaller left $other: $(ls "$c/Other/Korvex" | paste -s -d ' ' -)"
[ -z "$(entry DisplayName)" ] || problem "the uninstaller left the uninstall entry"
[ ! -e "$menu/Korvex Update.lnk" ] || problem "the uninstaller left the Start-menu shortcut"

[ $failed -eq 0 ] && echo "install-signed.sh: the signed installer installs the signed programs and a signed uninstaller, upgrades in place, moves and uninstalls cleanly"
exit $failed
