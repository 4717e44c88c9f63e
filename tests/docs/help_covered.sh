#!/bin/sh
# Usage: help_covered.sh KIND DOC PROGRAM [ARGS...]
#
# Runs "PROGRAM [ARGS...] --help" and checks that DOC covers every option,
# command and exit status that the help lists, so that a new option cannot
# ship without its documentation and completion. KIND says how DOC names
# them:
#   man    a roff page: each needs an entry of its own (the tag of a .TP
#          paragraph), and every --option in a tag must still be in --help
#   zsh    a zsh completion: each option appears as --name, each command as
#          a word (exit statuses are not its business)
#   fish   a fish completion: each option appears as "-l name", each command
#          as a word
#   md     a Markdown page (docs/cli.md): each option and command appears in
#          it, each exit status as the first cell of a table row, and every
#          --option it names must still be in --help
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 man|zsh|fish|md DOC PROGRAM [ARGS...]" >&2
  exit 2
fi
kind=$1
doc=$2
shift 2

help=$("$@" --help) || {
  echo "'$* --help' failed" >&2
  exit 1
}

# One item a line: "option --name", "command name", "status N".
help_items=$(printf '%s\n' "$help" | awk '
  /^[A-Za-z].*:$/ { block = $0 }
  /^$/ { block = "" }
  block == "Commands:" && /^  [a-z]/ { print "command " $1 }
  block == "Exit status:" && /^  [0-9]/ { print "status " $1 }
  {
    line = $0
    while (match(line, /--[A-Za-z0-9][-A-Za-z0-9]*/)) {
      print "option " substr(line, RSTART, RLENGTH)
      line = substr(line, RSTART + RLENGTH)
    }
    # Short options stand alone: "-y", "[-h]", "-y,".
    line = " " $0 " "
    while (match(line, /[ [,(]-[A-Za-z][] ,)]/)) {
      print "option " substr(line, RSTART + 1, 2)
      line = substr(line, RSTART + RLENGTH - 1)
    }
  }' | sort -u)

# A completion offers options and commands; exit statuses are for pages.
if [ "$kind" = zsh ] || [ "$kind" = fish ]; then
  help_items=$(printf '%s\n' "$help_items" | grep -v '^status ')
fi

if ! printf '%s\n' "$help_items" | grep -q '^option '; then
  echo "found no option in '$* --help'; has its layout changed?" >&2
  exit 1
fi

# The words DOC offers for each kind of item, one a line.
case $kind in
  man)
    # The tag is the line after .TP; drop the macro, font changes and
    # roff's escapes, then split into words like --opt, -o, 3025.
    doc_words=$(awk '
      tag { print; tag = 0; next }
      /^\.TP/ { tag = 1 }' "$doc" |
      sed -e 's/^\.[A-Z]*//' -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\(dq//g' -e 's/"//g' |
      tr -c 'A-Za-z0-9-' '\n' | sed '/^$/d' | sort -u)
    ;;
  zsh)
    doc_words=$(tr -c 'A-Za-z0-9-' '\n' <"$doc" | sed '/^$/d' | sort -u)
    ;;
  fish)
    doc_words=$( (
      tr -c 'A-Za-z0-9-' '\n' <"$doc"
      # "-l name" is fish's spelling of --name.
      grep -o -- '-l [A-Za-z0-9-]*' "$doc" | sed 's/^-l /--/'
      grep -o -- '-s [A-Za-z]' "$doc" | sed 's/^-s /-/'
    ) | sed '/^$/d' | sort -u)
    ;;
  md)
    # A number in prose is no exit status: only a table row's first cell.
    doc_words=$( (
      tr -c 'A-Za-z0-9-' '\n' <"$doc" | grep -v '^[0-9]*$'
      sed -n 's/^| *\([0-9][0-9]*\) *|.*/\1/p' "$doc"
    ) | sed '/^$/d' | sort -u)
    ;;
  *)
    echo "unknown kind '$kind'" >&2
    exit 2
    ;;
esac

missing=$(printf '%s\n' "$help_items" | while read -r what name; do
  if ! printf '%s\n' "$doc_words" | grep -qxF -- "$name"; then
    echo "  $what $name"
  fi
done)

stale=""
if [ "$kind" = man ] || [ "$kind" = md ]; then
  stale=$(printf '%s\n' "$doc_words" | grep -- '^--[A-Za-z0-9]' | while read -r name; do
    if ! printf '%s\n' "$help_items" | grep -qxF -- "option $name"; then
      echo "  option $name"
    fi
  done)
fi

status=0
if [ -n "$missing" ]; then
  echo "$doc lacks what '$* --help' lists; document these in it:" >&2
  echo "$missing" >&2
  status=1
fi
if [ -n "$stale" ]; then
  echo "$doc documents options that '$* --help' no longer lists:" >&2
  echo "$stale" >&2
  status=1
fi
[ $status -ne 0 ] || echo "$doc covers all $(printf '%s\n' "$help_items" | wc -l) items of '$* --help'"
exit $status
