#!/bin/sh
# help_covered.sh on fixtures: a page or completion that lacks entries fails
# and names exactly those; one that has them all passes.
set -u
here=$1
fixtures=$here/fixtures
failures=0

# expect STATUS "NAMED;..." KIND DOC: runs the checker on the fake program;
# NAMED are the indented lines it must print, no more and no fewer.
expect() {
  status=$1
  wanted=$(echo "$2" | tr ';' '\n' | sed '/^$/d' | sort)
  shift 2
  out=$(sh "$here/help_covered.sh" "$@" sh "$fixtures/fake_help.sh" 2>&1)
  got=$?
  named=$(printf '%s\n' "$out" | sed -n 's/^  //p' | sort)
  if [ $got -ne "$status" ] || [ "$named" != "$wanted" ]; then
    echo "FAIL $1 $2: exit $got (expected $status), named:"
    echo "$named"
    echo "expected:"
    echo "$wanted"
    echo "output:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

expect 0 "" man "$fixtures/complete.1"
# Prose is no entry; neither is a help line's continuation ("runs") nor a
# word inside a description.
expect 1 "command fetch;option --quiet;option -q;status 7;option --loud" man "$fixtures/gaps.1"
expect 0 "" fish "$fixtures/complete.fish"
expect 1 "command fetch;option --quiet;option -q" zsh "$fixtures/gaps.zsh"
expect 0 "" md "$fixtures/complete.md"
# A status said in prose only is missing; an option the help lacks is stale.
expect 1 "command fetch;option --quiet;option -q;status 7;option --loud" md "$fixtures/gaps.md"

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "checker: all cases passed"
