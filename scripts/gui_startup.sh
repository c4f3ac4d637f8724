#!/usr/bin/env bash
# How long the panel with its window takes to come up: for each count of built-in units,
# the wall time from the start of `tarvik-panel --gui --units 1-COUNT --no-stdin` until it
# says "panel up" (every control made and Init'ed, the window shown and grown to all of
# them), in ROUNDS rounds that take the counts in turn, so that a busy moment of a
# shared machine weighs on all of them alike.
#
#   scripts/gui_startup.sh [--rounds R] [--json FILE] [--panel PANEL] [COUNT...]
#
# Defaults: 3 rounds, the counts 100 and 1000, build/apps/tarvik-panel/tarvik-panel.
# The window goes to Qt's platform of the environment (QT_QPA_PLATFORM; offscreen when
# there is neither it nor a display). --json writes the rounds in Google Benchmark's
# format, BM_GuiStartup/COUNT/ROUND in milliseconds, for bench_table.
set -euo pipefail
rounds=3
json=
panel=build/apps/tarvik-panel/tarvik-panel
counts=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --json) json=$2; shift 2 ;;
    --panel) panel=$2; shift 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(100 1000)
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
work=$(mktemp -d /tmp/tarvik-gui-startup-XXXXXX)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One start-up of `count` units; prints its milliseconds, or fails after 30 minutes.
startup() {
  local count=$1 out=$work/out start
  rm -rf "$work/Ocx" "$out"
  start=$(now_ms)
  "$panel" --gui --units "1-$count" --no-stdin --app-dir "$work/Ocx" >"$out" 2>"$work/err" &
  pid=$!
  until grep -q -m1 "panel up" "$out" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $(($(now_ms) - start)) -gt 1800000 ]; then
      echo "gui_startup.sh: the panel of $count units did not come up (see below)" >&2
      cat "$work/err" >&2
      return 1
    fi
    sleep 0.02
  done
  echo $(($(now_ms) - start))
  # The panel's own stop: its controls are torn down before the next round starts.
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

entries=()
echo "--gui start-up on the ${QT_QPA_PLATFORM:-X display $DISPLAY} platform, $rounds round(s)" >&2
for ((r = 0; r < rounds; ++r)); do
  line="round $r:"
  for c in "${counts[@]}"; do
    ms=$(startup "$c")
    line+=" $c units $ms ms;"
    entries+=("{\"name\": \"BM_GuiStartup/$c/$r\", \"run_name\": \"BM_GuiStartup/$c/$r\", \"real_time\": $ms, \"cpu_time\": $ms, \"time_unit\": \"ms\"}")
  done
  echo "$line" >&2
done
if [ -n "$json" ]; then
  {
    echo '{"benchmarks": ['
    for ((i = 0; i < ${#entries[@]}; ++i)); do
      [ "$i" -gt 0 ] && echo ","
      printf '  %s' "${entries[$i]}"
    done
    echo
    echo ']}'
  } >"$json"
fi
