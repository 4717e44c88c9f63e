# shellcheck shell=sh
# Sourced by the test scripts (not run): `step NAME COMMAND...` runs
# COMMAND and says how long it took, as "== SCRIPT: NAME took N s".
step() {
  step_name=$1
  shift
  step_started=$(date +%s)
  "$@"
  echo "== $(basename "$0"): $step_name took $(($(date +%s) - step_started)) s"
}
