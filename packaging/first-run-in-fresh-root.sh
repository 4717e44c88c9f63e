#!/bin/sh
# Usage: packaging/first-run-in-fresh-root.sh [--test]
#
# Measures the first run as a new user meets it: makes a fresh minimal
# Debian 12 root (packaging/fresh-root.sh), clones this commit into it,
# installs git and ca-certificates there (a clone brings them), and runs ./scripts/run.sh in it
# as root; with --test then ./scripts/test.sh. For each it says what apt
# downloaded and installed and how long the script took (the figures in
# docs/development.md). JOBS goes through to the scripts. Needs root (it
# asks sudo otherwise) and this machine's apt source; the root is removed
# at the end (KEEP_ROOT=1 keeps it, ROOT_DIR=PATH puts it there).
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
with_test=0
case "${1:-}" in
  --test) with_test=1 ;;
  "") ;;
  *)
    echo "usage: packaging/first-run-in-fresh-root.sh [--test]" >&2
    exit 2
    ;;
esac
./scripts/install-deps.sh debootstrap git

# The tests want a terminal's devices, shared memory (Chromium) and /sys.
if [ "$with_test" -eq 1 ]; then FRESH_ROOT_MOUNTS="dev sys"; fi
. ./packaging/fresh-root.sh
fresh_root_make

git clone -q --no-hardlinks . "$root/root/korvex-update"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  git ca-certificates >/dev/null
# CA certificates this machine's administrator added (a proxy that
# inspects TLS) are the root's too, so that the downloads outside apt
# (npm's, for the page's tests) work there as they do here.
if [ -n "$(ls /usr/local/share/ca-certificates 2>/dev/null)" ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  in_root update-ca-certificates >/dev/null
fi

# "PACKAGES KIB_INSTALLED BYTES_DOWNLOADED" of the root now.
# shellcheck disable=SC2016  # dpkg-query's own fields
snapshot() {
  in_root sh -c 'dpkg-query -W -f="\${db:Status-Abbrev} \${Installed-Size}\n" |
    awk "/^ii/ { n++; k += \$2 } END { printf \"%d %d \", n, k }"
    find /var/cache/apt/archives -name "*.deb" -printf "%s\n" | awk "{ b += \$1 } END { print b + 0 }"'
}
# measure NAME COMMAND...: runs COMMAND in the clone and says what it took.
measure() {
  name=$1
  shift
  read -r packages_before kib_before bytes_before <<EOT
$(snapshot)
EOT
  started=$(date +%s)
  status=0
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
    ${JOBS:+JOBS=$JOBS} ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS} sh -c 'cd /root/korvex-update && "$@"' sh "$@" || status=$?
  took=$(($(date +%s) - started))
  read -r packages_after kib_after bytes_after <<EOT
$(snapshot)
EOT
  echo "== $name: exit status $status, $took s;" \
    "apt installed $((packages_after - packages_before)) packages," \
    "downloaded $(((bytes_after - bytes_before) / 1048576)) MiB," \
    "installed $(((kib_after - kib_before) / 1024)) MiB"
  return $status
}

measure "./scripts/run.sh" ./scripts/run.sh
if [ "$with_test" -eq 1 ]; then
  measure "./scripts/test.sh" ./scripts/test.sh
fi
