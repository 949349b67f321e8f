#!/usr/bin/env bash
# Sets up and builds as scripts/setup.sh does, then runs every test. The sanitizer lane
# (scripts/sanitizers.sh) runs the same suite under ASan, LSan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
