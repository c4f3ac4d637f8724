#!/usr/bin/env bash
# The figures in one place: scripts/bench.sh [REPETITIONS] builds Release (build-rel) and
# runs every benchmark with repetitions (default 10), then prints one table of each
# figure beside its anchor measured in the same run (Qt's empty processEvents(), a Qt
# timer dispatch, bare libmodbus, the untraced day, plain QTimers, plain QTimers that
# write the log's lines) and their ratio or bound. The JSON of each program stays in
# build-rel/bench-results/.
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
# The loop on Qt's timers with 1000 controls beside 1000 plain QTimers: one run of three
# stretches of 60 s of wall-clock time, not repeated.
exe=build-rel/bench/qt_loop_cost
if [ -x "$exe" ]; then
  echo "running qt_loop_cost (about 3.5 minutes) ..." >&2
  "$exe" 60 --json "$out/qt_loop_cost.json" >"$out/qt_loop_cost.txt" 2>&1 ||
    echo "qt_loop_cost failed; see $out/qt_loop_cost.txt" >&2
else
  echo "qt_loop_cost: not built here, left out" >&2
fi
# The panel's --gui start-up at 100 and 1000 units, in rounds (offscreen unless told).
echo "running gui_startup ..." >&2
scripts/gui_startup.sh --rounds 3 --json "$out/gui_startup.json" \
  --panel build-rel/apps/tarvik-panel/tarvik-panel 100 1000 2>"$out/gui_startup.txt" ||
  echo "gui_startup failed; see $out/gui_startup.txt" >&2
# Real simulators in real time: each scenario runs once for its window (about 2.5 min).
if [ -x build-rel/bench/hung_units_bench ]; then
  echo "running hung_units_bench ..." >&2
  build-rel/bench/hung_units_bench --benchmark_out="$out/hung_units_bench.json" \
    --benchmark_out_format=json >"$out/hung_units_bench.txt" 2>&1 ||
    echo "hung_units_bench failed; see $out/hung_units_bench.txt" >&2
fi
# A panel of 1000 built-in units beside 1000 QTimers, and beside 1000 QTimers that
# write the probes' log lines, side by side in real time.
if [ -x build-rel/bench/units_cpu ]; then
  echo "running units_cpu (about 2 min) ..." >&2
  build-rel/bench/units_cpu --out "$out/units_cpu.json" >"$out/units_cpu.txt" 2>&1 ||
    echo "units_cpu failed; see $out/units_cpu.txt" >&2
fi
build-rel/bench/bench_table "$out"/*.json
