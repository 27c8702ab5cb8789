#!/bin/bash
# The long form of the hostile-user tests of the shared directory: links
# swapped at every name of every job, and every job killed at random moments
# then run again, with as many runs as asked.
#
#   tests/hostile/long_form.sh [runs per swap case] [kills per job] [build directory]
#
# A swap case is one name of a job, one kind of link, one way of attacking:
# a job has six cases per name. The defaults, 100 and 300, give a few
# hundred runs of each job each way. Prints a line per job with its runs and
# failures; exits 1 when any run failed.
set -u
swap_runs=${1:-100}
kill_runs=${2:-300}
build=${3:-$(dirname "$0")/../../build}
tests=$build/tests/e2e_tests
if [ ! -x "$tests" ]; then
  echo "no $tests: build with -DXAVRO_BUILD_TESTS=ON first" >&2
  exit 2
fi
status=0
XAVRO_SWAP_RUNS=$swap_runs "$tests" --gtest_filter='SwappedNames.*' --gtest_brief=1 || status=1
XAVRO_KILL_RUNS=$kill_runs "$tests" --gtest_filter='KilledRuns.*' --gtest_brief=1 || status=1
exit $status
