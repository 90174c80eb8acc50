#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in the folder given (build/test-fuzz by default)
# and runs them side by side, each for FUZZ_SECONDS (20 by default) on a copy
# of its corpus, tests/fuzz/corpus/<target>/, which stays untouched. A crash,
# a hang or a failed property fails the run and leaves the input in
# <folder>/fuzz/<target>/artifacts/; the inputs the run found are kept in
# <folder>/fuzz/<target>/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build/test-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
compiler="${FUZZ_CXX:-clang++-14}"

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" -DCONNECTOR_WERROR=ON \
      -DCONNECTOR_FRAMEWORK=EMBEDDED -DCONNECTOR_SANITIZE=address,undefined -DCONNECTOR_FUZZ=ON \
      -DCONNECTOR_BUILD_BENCHMARKS=OFF -DCONNECTOR_BUILD_EXAMPLES=OFF
cmake --build "$dir" -j "$(nproc)" --target connector_fuzzers

# Longer inputs for HTTP, so requests can reach the head and buffer limits.
declare -A options=([http_exchange]="-max_len=20000")

targets=()
pids=()
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work="$dir/fuzz/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$corpus"* "$work/corpus/"
  # shellcheck disable=SC2086
  "$dir/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" ${options[$target]:-} "$work/corpus" > "$work/log" 2>&1 &
  targets+=("$target")
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  work="$dir/fuzz/$target"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  coverage=$(grep -o "cov: [0-9]*" "$work/log" | tail -1 | cut -d" " -f2 || true)
  files=$(find "$work/corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: ${runs:-?} runs, cov ${coverage:-?}, corpus $files files"
  else
    failed=1
    echo "fuzz $target FAILED (status $status); input in $work/artifacts/, log $work/log:" >&2
    grep -E 'property failed|ERROR: |SUMMARY: |Test unit written' "$work/log" >&2 || tail -20 "$work/log" >&2
  fi
done
exit "$failed"
