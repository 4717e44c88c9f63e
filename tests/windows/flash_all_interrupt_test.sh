#!/bin/sh
# Ctrl-C during flash --all under Wine, which turns SIGINT into the
# console's Ctrl-C: the parent says it was interrupted, the updates under
# way still end by themselves, and the summary shows them succeeded.
# Usage: flash_all_interrupt_test.sh WINE CLI MAKE_IMAGE WORK_DIR
set -eu
wine=$1 cli=$2 make_image=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
timeout 120 "$wine" "$make_image" sample.dat >/dev/null

# Fresh controllers: the ones kept from an earlier test's run may hold the
# image already, and then nothing is written to interrupt.
"$wine" "$cli" --simulate --simulate-fresh --simulate-controllers=2 --simulate-reply-ms=1 --yes \
  flash --all sample.dat >out.txt 2>err.txt &
pid=$!
# Interrupt once both children are writing.
tries=0
until [ "$(grep -c 'writing' out.txt || true)" -ge 2 ] &&
  grep -q 'controller1: writing' out.txt && grep -q 'controller2: writing' out.txt; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
    echo "FAILED: the updates never started writing"
    cat out.txt err.txt
    kill $pid 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
if ! kill -INT $pid 2>/dev/null; then
  echo "FAILED: the updates ended before they could be interrupted"
  cat out.txt err.txt
  exit 1
fi
code=0
wait $pid || code=$?
cat out.txt err.txt
failed=0
fail() {
  echo "FAILED: $1"
  failed=1
}
[ $code -eq 0 ] || fail "exit status $code, expected 0"
grep -q 'Interrupted: waiting for the updates under way' out.txt err.txt ||
  fail "no word of the interruption"
for n in 1 2; do
  grep -Eq "^sim:controller$n +Korvex controller 2dc8:3025 +Updated successful!" out.txt ||
    fail "sim:controller$n did not end in success"
done
exit $failed
