#!/bin/bash
# Usage: bash_completion_test.sh COMPLETION CLI [DIALOG]
#        bash_completion_test.sh --station COMPLETION STATION
#
# Calls the bash completion function as bash would after a Tab, with
# COMP_WORDS and COMP_CWORD set, in a folder of sample files, and compares
# what it offers with what it should.
set -u
station=
if [[ $1 == --station ]]; then
    station=$(realpath "$3")
    shift
fi
completion=$1
cli=$(realpath "$2")
dialog=${3:+$(realpath "$3")}
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir images
touch a.dat B.DAT notes.txt 'with space.dat' images/c.dat

failures=0
# expect "OFFERED" WORDS...: the words typed so far, the last being the one
# under completion; OFFERED is the sorted offer, joined by "|".
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _korvex_update
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '${*:2}' offered '$got', expected '$wanted'"
        failures=$((failures + 1))
    fi
}

if [[ -n $station ]]; then
    # No commands: an image, then nothing.
    expect '--allow-older|--allow-unsigned|--help|--lang|--max-parallel|--record|--require-signature|--simulate|--simulate-controllers|--simulate-plug-every|--simulate-reply-ms|--simulate=|--stall-seconds|--version|--yes' "$station" --
    expect 'B.DAT|a.dat|images|with space.dat' "$station" ''
    expect 'B.DAT|a.dat|images|with space.dat' "$station" --max-parallel 4 --yes ''
    expect 'images/c.dat' "$station" images/
    expect '' "$station" a.dat ''
    expect 'B.DAT|a.dat|images|notes.txt|with space.dat' "$station" --record ''
    expect '3025|600d' "$station" --simulate =
    if ((failures > 0)); then
        echo "$failures failed"
        exit 1
    fi
    echo "bash completion of the station: all cases passed"
    exit 0
fi

options='--all|--allow-older|--allow-unsigned|--catalog|--csv|--device|--expect-confirmation|--expect-product|--expect-sha256|--from-catalog|--help|--json|--lang|--log|--max-parallel|--products|--record|--refuse-older|--released|--replay-fast|--require-signature|--serial|--simulate|--simulate-controllers|--simulate-fresh|--simulate-from|--simulate-plug-every|--simulate-reply-ms|--simulate=|--stall-seconds|--trace|--verbose|--version|--yes'
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" ''
expect 'flash' "$cli" fl
expect 'info|inspect' "$cli" --json i
expect "$options" "$cli" --
expect '--simulate|--simulate-controllers|--simulate-fresh|--simulate-from|--simulate-plug-every|--simulate-reply-ms|--simulate=' "$cli" --sim
# bash splits "--simulate=600d" at "=".
expect '3025|600d' "$cli" --simulate =
expect '600d' "$cli" --simulate = 6
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --simulate = 600d ''
# The catalogue's languages after --lang, and its value is not the command.
expect 'de|en|es|fr|ja|ko|pl|pt_BR|ru|tr|zh_CN|zh_TW' "$cli" --lang ''
expect 'zh_CN|zh_TW' "$cli" --lang = z
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --lang de ''
# A number after --simulate-controllers is not the command.
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --simulate --simulate-controllers 4 ''
# An option's value is not taken for the command.
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --device /dev/hidraw0 ''
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --log run.txt ''
expect 'catalog|check|flash|info|inspect|list|plan|records|station|update|verify' "$cli" --catalog https://h/ ''
# Firmware images and folders after flash and inspect, nothing else.
expect 'B.DAT|a.dat|images|with space.dat' "$cli" flash ''
expect 'B.DAT|a.dat|images|with space.dat' "$cli" --yes inspect ''
expect 'B.DAT|a.dat|images|with space.dat' "$cli" --json plan ''
expect 'B.DAT|a.dat|images|with space.dat' "$cli" verify ''
expect '' "$cli" verify a.dat ''
expect 'B.DAT|a.dat|images|with space.dat' "$cli" --max-parallel 4 station ''
expect 'images/c.dat' "$cli" flash images/
expect 'a.dat' "$cli" flash a
expect '' "$cli" flash a.dat ''
expect '' "$cli" list ''
expect "$options" "$cli" flash a.dat --
# records takes any number of files, of any name.
expect 'B.DAT|a.dat|images|notes.txt|with space.dat' "$cli" records ''
expect 'B.DAT|a.dat|images|notes.txt|with space.dat' "$cli" --csv records a.dat ''
expect 'notes.txt' "$cli" records a.dat n
if [[ -n $dialog ]]; then
    expect '--help|--lang|--simulate|--simulate-fresh|--simulate=|--trace|--verbose|--version' "$dialog" --
    expect '' "$dialog" ''
fi

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "bash completion: all cases passed"
