#!/usr/bin/env bash
# The sanitizer lane: builds build-asan (Debug, AddressSanitizer with leak checking,
# UndefinedBehaviorSanitizer) and runs every test there. Any failing test or any sanitizer report
# fails the run. Expects the packages of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout: another clone of the project reuses what ccache holds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build build-asan -j"$jobs"
reports=build-asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j"$jobs" \
  --timeout 900 || status=$?
# A report ends the process that makes it; one from a child process whose test did not notice
# is still caught here: AddressSanitizer and LeakSanitizer write theirs into $reports, and
# UndefinedBehaviorSanitizer (which ignores log_path next to AddressSanitizer) onto the output.
if [ -n "$(ls -A "$reports")" ]; then
  for f in "$reports"/*; do
    echo "=== sanitizer report $f"
    cat "$f"
  done
  status=1
fi
if grep -n 'runtime error:\|ERROR: [A-Za-z]*Sanitizer' build-asan/Testing/Temporary/LastTest.log; then
  echo "=== sanitizer reports in the test output (build-asan/Testing/Temporary/LastTest.log)"
  status=1
fi
exit "$status"
