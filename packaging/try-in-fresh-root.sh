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

# The first Debian source of this machine's apt that serves bookworm's main
# component, from sources.list (one line each) or deb822 .sources files.
set --
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ]; then set -- "$@" "$f"; fi
done
mirror=$(awk -v suite=bookworm '
  function consider(types, uris, suites, components) {
    if ((" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ") &&
        (" " components " ") ~ / main /) {
      split(uris, u, " ")
      print u[1]
      found = 1
      exit
    }
  }
  function paragraph_end() {
    if (enabled != "no") consider(f["types"], f["uris"], f["suites"], f["components"])
    delete f
    enabled = ""
  }
  FNR == 1 && NR > 1 { paragraph_end() }
  /^[ \t]*#/ { next }
  FILENAME ~ /\.sources$/ {
    if ($0 ~ /^[ \t]*$/) { paragraph_end(); next }
    if (match($0, /^[A-Za-z-]+:/)) {
      key = tolower(substr($0, 1, RLENGTH - 1))
      value = substr($0, RLENGTH + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (key == "enabled") enabled = tolower(value)
      else f[key] = value
    }
    next
  }
  $1 == "deb" {
    i = 2
    if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
    components = ""
    for (j = i + 2; j <= NF; j++) components = components " " $j
    consider("deb", $i, $(i + 1), components)
  }
  END { if (!found) paragraph_end() }
' "$@")
if [ -z "$mirror" ]; then
  echo "This machine's apt has no source for bookworm main to debootstrap from" \
    "(looked in /etc/apt/sources.list and /etc/apt/sources.list.d/)." >&2
  exit 1
fi

if [ -n "${ROOT_DIR:-}" ]; then
  root=$ROOT_DIR
  if [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then
    echo "ROOT_DIR '$root' is not empty; name a new or empty folder." >&2
    exit 1
  fi
  mkdir -p "$root"
else
  root=$(mktemp -d /var/tmp/korvex-fresh-root.XXXXXX)
fi
# mktemp's 0700 would keep the root's own users (and apt's) out of "/".
chmod 755 "$root"
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc" || true; fi
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "The root stays in $root"
  elif mountpoint -q "$root/proc"; then
    echo "Could not unmount $root/proc; remove $root by hand once it is unmounted." >&2
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== debootstrap --variant=minbase bookworm $root (from this machine's apt source)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log" >&2
  exit 1
}
rm -f "$root.debootstrap.log"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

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
