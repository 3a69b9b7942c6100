#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and multi-process
# tests in build/test, then each fuzz target for a few seconds in build/fuzz.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
jobs=${TAVROK_JOBS:-$(nproc)}

"$repo/scripts/build.sh" test
TAVROK_BUILD_DIR=${TAVROK_FUZZ_BUILD_DIR:-$repo/build/fuzz} "$repo/scripts/build.sh" fuzz

ctest --test-dir "${TAVROK_BUILD_DIR:-$repo/build/test}" --output-on-failure --parallel "$jobs" \
  --timeout 300
ctest --test-dir "${TAVROK_FUZZ_BUILD_DIR:-$repo/build/fuzz}" --output-on-failure \
  --parallel "$jobs" --timeout 120
