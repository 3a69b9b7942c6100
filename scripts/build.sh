#!/usr/bin/env bash
# Installs what is missing and builds Tavrok out of tree.
#   scripts/build.sh release   -> build/release (the program and the benchmarks)
#   scripts/build.sh test      -> build/test (everything, with the lock-order check on)
#   scripts/build.sh fuzz      -> build/fuzz (the fuzz targets, clang with ASan and UBSan)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}

"$repo/scripts/setup.sh"

compilers=()
case "$kind" in
  release) options=(-DCMAKE_BUILD_TYPE=Release -DTAVROK_LOCK_ORDER_CHECK=OFF) ;;
  test) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROK_LOCK_ORDER_CHECK=ON) ;;
  fuzz)
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROK_FUZZ=ON -DTAVROK_LOCK_ORDER_CHECK=ON)
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *) echo "usage: $0 release|test|fuzz" >&2; exit 2 ;;
esac

build_dir=${TAVROK_BUILD_DIR:-$repo/build/$kind}
cmake -S "$repo" -B "$build_dir" -G Ninja "${options[@]}" "${compilers[@]}" >/dev/null
cmake --build "$build_dir" --parallel "${TAVROK_JOBS:-$(nproc)}"
