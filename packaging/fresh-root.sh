# shellcheck shell=sh
# Sourced by the scripts that try the project as a new user would, in a
# fresh minimal Debian 12 root (debootstrap --variant=minbase bookworm).
#
#   fresh_root_make     makes the root in $ROOT_DIR (a new or empty folder)
#                       or a temporary folder, sets $root, mounts /proc in
#                       it and removes it again at exit (KEEP_ROOT=1 keeps
#                       it); FRESH_ROOT_MOUNTS="dev sys" also gives it
#                       /dev/pts, /dev/shm and /sys
#   in_root CMD...      runs CMD as root inside, with a clean environment
#
# The root comes from the first Debian source of this machine's apt that
# serves bookworm's main component. Needs root and debootstrap.

# From sources.list (one line each) or deb822 .sources files.
fresh_root_mirror() {
  set --
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ -f "$f" ]; then set -- "$@" "$f"; fi
  done
  [ $# -gt 0 ] || return 0
  awk -v suite=bookworm '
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
' "$@"
}

# Innermost first, so that each unmounts.
fresh_root_mounted() {
  for m in sys dev/shm dev/pts proc; do
    if mountpoint -q "$root/$m"; then echo "$root/$m"; fi
  done
}

# shellcheck disable=SC2317  # called by the trap
fresh_root_cleanup() {
  for m in $(fresh_root_mounted); do umount -l "$m" || true; done
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "The root stays in $root"
  elif [ -n "$(fresh_root_mounted)" ]; then
    echo "Could not unmount what is mounted in $root; remove $root by hand once it is unmounted." >&2
  else
    rm -rf "$root"
  fi
}

fresh_root_make() {
  mirror=$(fresh_root_mirror)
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
  trap fresh_root_cleanup EXIT
  trap 'exit 130' INT TERM

  echo "== debootstrap --variant=minbase bookworm $root (from this machine's apt source)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2
    exit 1
  }
  rm -f "$root.debootstrap.log"
  mount -t proc proc "$root/proc"
  for m in ${FRESH_ROOT_MOUNTS:-}; do
    case $m in
      # Their own instances, never binds of this machine's: a bind would
      # carry mounts made in the root back out to the machine.
      dev)
        mkdir -p "$root/dev/pts" "$root/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
        ln -sf pts/ptmx "$root/dev/ptmx"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        ;;
      sys) mount -t sysfs sysfs "$root/sys" ;;
      *)
        echo "fresh_root_make: unknown mount '$m'" >&2
        exit 2
        ;;
    esac
  done
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
