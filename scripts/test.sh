#!/usr/bin/env bash
# Sets up and builds as scripts/setup.sh does, then runs every test: the main build's suite, then
# the same suite in the sanitizer lane (scripts/sanitizers.sh: ASan, LSan and UBSan, Debug).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
status=0
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 || status=$?
bash scripts/sanitizers.sh || status=$?
exit "$status"
