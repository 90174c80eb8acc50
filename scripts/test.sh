#!/usr/bin/env bash
# Builds and tests the connector API five times, each with warnings as errors:
# a normal build, an AddressSanitizer+UndefinedBehaviorSanitizer build and a
# ThreadSanitizer build on the embedded plug-in framework, a system build on
# the CppMicroServices 3 installed in the prefix that the environment variable
# CONNECTOR_CPPMICROSERVICES_DIR names (skipped when it is unset), and a
# Windows cross build whose tests run under Wine (skipped without the MinGW-w64
# cross compiler or Wine); then the fuzz build runs the fuzzers for a bounded
# time (scripts/fuzz.sh), and everything is compiled once more with
# clang++-14, whose thread-safety analysis checks the lock annotations (no
# tests run; skipped without clang++-14). The normal build first checks the
# formatting (scripts/check-format.sh). Pass build names (normal, asan, tsan,
# system, windows, fuzz, threadsafety) to run a subset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(normal asan tsan system windows fuzz threadsafety)
jobs=$(nproc)

for build in "${builds[@]}"; do
  framework=(-DCONNECTOR_FRAMEWORK=EMBEDDED)
  benchmarks=OFF
  cross=()
  test_env=()
  compiler=()
  build_type=RelWithDebInfo
  run_tests=true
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
    windows)
      sanitize=""
      wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || true)
      if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ -z "$wine" ]; then
        echo "=== windows build skipped: needs the MinGW-w64 cross compiler (x86_64-w64-mingw32-g++-posix) and Wine (wine64)"
        continue
      fi
      cross=("-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/MinGW64Toolchain.cmake")
      # A Wine prefix of the build's own, no display, and no offer to fetch
      # Wine's .NET and HTML engines.
      test_env=(env -u DISPLAY "WINEPREFIX=$PWD/build/test-$build/wine-prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=") ;;
    fuzz) echo "=== fuzz build in build/test-fuzz"; scripts/fuzz.sh build/test-fuzz; continue ;;
    threadsafety)
      sanitize=""; benchmarks=ON; build_type=Debug; run_tests=false
      if ! command -v clang++-14 >/dev/null; then
        echo "=== threadsafety build skipped: clang++-14 is not installed"
        continue
      fi
      compiler=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_DEBUG=-O0) ;;
    *) echo "unknown build '$build' (expected normal, asan, tsan, system, windows, fuzz or threadsafety)" >&2; exit 2 ;;
  esac
  dir="build/test-$build"
  echo "=== $build build in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DCONNECTOR_WERROR=ON "${framework[@]}" \
        -DCONNECTOR_SANITIZE="$sanitize" -DCONNECTOR_BUILD_BENCHMARKS="$benchmarks" "${cross[@]}" "${compiler[@]}"
  cmake --build "$dir" -j "$jobs"
  if [ "$build" = windows ]; then
    # Made once, before the tests share it.
    "${test_env[@]}" "$wine" wineboot --init
  fi
  if $run_tests; then
    "${test_env[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  fi
done
