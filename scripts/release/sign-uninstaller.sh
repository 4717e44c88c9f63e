#!/bin/sh
# Signs FILE in place with the release's Authenticode key: makensis runs
# it on the uninstaller it made (!uninstfinalize), before packing it into
# the installer, so that the uninstaller the installer writes is signed.
#
#   sign-uninstaller.sh FILE
set -eu
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/release/sign.sh
. ./scripts/release/sign.sh
authenticode_configured || sign_fail "sign-uninstaller.sh: KORVEX_AUTHENTICODE_CERT and KORVEX_AUTHENTICODE_KEY are not set"
authenticode_sign "$1" "$1.signed"
mv "$1.signed" "$1"
