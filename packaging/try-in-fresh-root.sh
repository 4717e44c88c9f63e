#!/bin/sh
# Usage: packaging/try-in-fresh-root.sh [PACKAGE.deb [IMAGE.dat]]
#
# Tries the package as a new user would get it: makes a fresh minimal
# Debian 12 root (debootstrap --variant=minbase bookworm) in a temporary
# folder, from the Debian mirror this machine's apt is configured with;
# installs the package there with apt, which brings its dependencies from
# the archive; and, as an ordinary user of that root, flashes IMAGE into the
# emulated controller with "korvex-update-cli --simulate --yes flash".
#
# Defaults: the package and the sample image that packaging/build-deb.sh
# leaves in build-deb/. Needs root (it asks sudo otherwise) and downloads a
# base system and the package's dependencies, about 150 MB. The root is
# removed at the end; KEEP_ROOT=1 keeps it, ROOT_DIR=PATH puts it there.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi

deb=${1:-}
if [ -z "$deb" ]; then
  for deb in build-deb/korvex-update_*.deb; do :; done
fi
image=${2:-build-deb/sample-firmware.dat}
for f in "$deb" "$image"; do
  if [ ! -f "$f" ]; then
    echo "No such file: '$f'. Build the package first: packaging/build-deb.sh" >&2
    exit 1
  fi
done
./scripts/install-deps.sh debootstrap

. ./packaging/fresh-root.sh
fresh_root_make

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$image" "$root/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 || {
  tail -n 30 "$root/tmp/apt.log" >&2
  exit 1
}
# shellcheck disable=SC2016  # dpkg-query's own fields
in_root dpkg-query -W -f='${Package} ${Version}: ${Status}\n' korvex-update
# shellcheck disable=SC2016
echo "$(in_root dpkg-query -W -f='${binary:Package}\n' | wc -l) packages installed in the root"

echo "== as an ordinary user: korvex-update-cli --simulate --yes flash $(basename "$image")"
in_root useradd --create-home tester
uid=$(in_root id -u tester)
gid=$(in_root id -g tester)
status=0
chroot --userspec="$uid:$gid" "$root" env -i HOME=/home/tester PATH=/usr/bin:/bin \
  LANG=C.UTF-8 sh -c "cd && korvex-update-cli --version && korvex-update --version &&
    korvex-update-cli --simulate --yes flash /tmp/$(basename "$image")" || status=$?
echo "exit status: $status"
# The program's folder is not the user's to write, so the log is not there.
# shellcheck disable=SC2016  # expanded in the root
in_root sh -c 'for f in /usr/bin/1.txt /home/tester/.local/state/korvex-update/1.txt; do
  if [ -f "$f" ]; then echo "update log: $f ($(wc -c <"$f") bytes)"; fi; done'
exit $status
