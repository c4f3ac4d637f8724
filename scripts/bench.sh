#!/usr/bin/env bash
# The figures in one place: scripts/bench.sh [REPETITIONS] builds Release (build-rel) and
# runs every benchmark with repetitions (default 10), then prints one table of each
# figure beside its anchor measured in the same run (Qt's empty processEvents(), a Qt
# timer dispatch, bare libmodbus, the untraced day, 1000 QTimers) and their ratio. The
# JSON of each program stays in build-rel/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
reps=${1:-10}
cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF >/dev/null
cmake --build build-rel -j "$(nproc)" >&2
out=build-rel/bench-results
rm -rf "$out"
mkdir -p "$out"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for b in tick_bench panel_bench loop_bench modbus_bench mqtt_tick_bench; do
  exe=build-rel/bench/$b
  [ -x "$exe" ] || { echo "$b: not built here, left out" >&2; continue; }
  echo "running $b ..." >&2
  "$exe" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json >"$out/$b.txt" 2>&1 ||
    echo "$b failed; see $out/$b.txt" >&2
done
# A panel of 1000 built-in units beside 1000 QTimers, side by side in real time.
if [ -x build-rel/bench/units_cpu ]; then
  echo "running units_cpu (about 2 min) ..." >&2
  build-rel/bench/units_cpu --out "$out/units_cpu.json" >"$out/units_cpu.txt" 2>&1 ||
    echo "units_cpu failed; see $out/units_cpu.txt" >&2
fi
build-rel/bench/bench_table "$out"/*.json
