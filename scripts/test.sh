#!/usr/bin/env bash
# Builds and tests the connector API three times: a normal build with warnings
# as errors, an AddressSanitizer+UndefinedBehaviorSanitizer build and a
# ThreadSanitizer build. Pass build names (normal, asan, tsan) to run a subset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(normal asan tsan)
jobs=$(nproc)

for build in "${builds[@]}"; do
  case "$build" in
    normal) sanitize="" ;;
    asan) sanitize="address,undefined" ;;
    tsan) sanitize="thread" ;;
    *) echo "unknown build '$build' (expected normal, asan or tsan)" >&2; exit 2 ;;
  esac
  dir="build/test-$build"
  echo "=== $build build in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONNECTOR_WERROR=ON \
        -DCONNECTOR_SANITIZE="$sanitize" -DCONNECTOR_BUILD_BENCHMARKS="$([ "$build" = normal ] && echo ON || echo OFF)"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
