# shellcheck shell=sh
# Sourced by the scripts that run ctest: TEST_JOBS is how many tests run at
# once. Most tests spend their time waiting on an emulated controller's
# timing, a child program or a virtual display rather than computing, so
# by default four run on each core (JOBS, default every core), but no more
# than 16 at once: each may hold a display, children and a sanitizer's
# shadow memory, and a wide machine gains little past that.
jobs_for_tests=$((${JOBS:-$(nproc)} * 4))
[ "$jobs_for_tests" -le 16 ] || jobs_for_tests=16
# shellcheck disable=SC2034 # read by the scripts that source this
test_jobs=${TEST_JOBS:-$jobs_for_tests}
