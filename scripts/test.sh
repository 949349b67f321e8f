#!/usr/bin/env bash
# Sets up and builds as scripts/setup.sh does, then runs every test; then builds the sanitizer
# lane (build-asan: Debug, AddressSanitizer with leak checking, UndefinedBehaviorSanitizer) and
# runs every test there too. Any failing test or any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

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
