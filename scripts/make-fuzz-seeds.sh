#!/usr/bin/env bash
# Writes every fuzz target's seeds (made by the library itself) into tests/fuzz/corpus/<Name>Fuzz.
# Run after changing a target's seeds, then commit the corpus.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build.sh" test
build_dir=${TAVROK_BUILD_DIR:-$repo/build/test}
for driver in "$build_dir"/tests/fuzz/fuzzdriver_*; do
  name=$(basename "$driver")
  name=${name#fuzzdriver_}
  rm -rf "$repo/tests/fuzz/corpus/$name"
  "$driver" write-seeds "$repo/tests/fuzz/corpus/$name"
done
