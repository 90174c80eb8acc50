#!/usr/bin/env bash
# Builds and tests the connector API four times, each with warnings as errors:
# a normal build, an AddressSanitizer+UndefinedBehaviorSanitizer build and a
# ThreadSanitizer build on the embedded plug-in framework, and a system build
# on the CppMicroServices 3 installed in the prefix that the environment
# variable CONNECTOR_CPPMICROSERVICES_DIR names (skipped when it is unset).
# The normal build first checks the formatting (scripts/check-format.sh).
# Pass build names (normal, asan, tsan, system) to run a subset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(normal asan tsan system)
jobs=$(nproc)

for build in "${builds[@]}"; do
  framework=(-DCONNECTOR_FRAMEWORK=EMBEDDED)
  benchmarks=OFF
  case "$build" in
    normal) sanitize=""; benchmarks=ON; scripts/check-format.sh ;;
    asan) sanitize="address,undefined" ;;
    tsan) sanitize="thread" ;;
    system)
      sanitize=""; benchmarks=ON
      if [ -z "${CONNECTOR_CPPMICROSERVICES_DIR:-}" ]; then
        echo "=== system build skipped: CONNECTOR_CPPMICROSERVICES_DIR does not name a CppMicroServices 3 install"
        continue
      fi
      framework=(-DCONNECTOR_FRAMEWORK=SYSTEM "-DCMAKE_PREFIX_PATH=$CONNECTOR_CPPMICROSERVICES_DIR") ;;
    *) echo "unknown build '$build' (expected normal, asan, tsan or system)" >&2; exit 2 ;;
  esac
  dir="build/test-$build"
  echo "=== $build build in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONNECTOR_WERROR=ON "${framework[@]}" \
        -DCONNECTOR_SANITIZE="$sanitize" -DCONNECTOR_BUILD_BENCHMARKS="$benchmarks"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
