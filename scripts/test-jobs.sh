# shellcheck shell=sh
# Sourced by the scripts that run ctest: TEST_JOBS is how many tests run at
# once. Most tests spend their time waiting on an emulated controller's
# timing, a child program or a virtual display rather than computing, so
# by default four run on each core (JOBS, default every core).
# shellcheck disable=SC2034 # read by the scripts that source this
test_jobs=${TEST_JOBS:-$((${JOBS:-$(nproc)} * 4))}
