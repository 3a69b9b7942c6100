#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build.sh" release
build_dir=${TAVROK_BUILD_DIR:-$repo/build/release}
if [ -x "$build_dir/src/app/tavrok" ]; then
  exec "$build_dir/src/app/tavrok" "$@"
fi
echo "Built the core libraries and benchmarks in $build_dir; the window comes with the desktop subsystem."
