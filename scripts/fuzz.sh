#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan (in build-fuzz) and runs
# each for SECONDS (default 60), FUZZ_JOBS of them (default 4) at once. New inputs that
# reach new code go to build-fuzz/corpus/<target>/ (the seeds in tests/fuzz/corpus stay
# as they are); a finding is written to build-fuzz/findings/<target>/ and makes the
# script exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang
seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON \
  -DTARVIK_BUILD_BENCH=OFF -DTARVIK_WITH_QT=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

run_one() {
  local name=$1 seconds=$2 build=$3
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
      "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$build/findings/$name.log" 2>&1; then
    echo "$name: clean, $(grep -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/findings/$name.log" | grep -o '[0-9]*$') runs"
  else
    echo "$name: FINDING, see $build/findings/$name.log and $build/findings/$name/"
    return 1
  fi
}
export -f run_one

status=0
xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" \
  <"$build/tests/fuzz/targets.txt" || status=1
exit $status
