#!/usr/bin/env bash
# Two hotmelt-sims for the plant tests, each on a free loopback port.
#   sims.sh start SIM DIR      start both; DIR/portN and DIR/pidN (N = 1, 2)
#   sims.sh restart SIM DIR N  start simulator N again on its port (after a test stopped it)
#   sims.sh stop SIM DIR       stop both by their process ids
set -euo pipefail
cmd=$1
sim=$2
dir=$3

stop_one() {
  local f=$dir/pid$1
  [ -f "$f" ] || return 0
  local pid
  pid=$(cat "$f")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$f"
}

# Starts simulator N on port $2 (0: any free one) and waits (bounded) for its banner,
# "hotmelt-sim listening on 127.0.0.1:PORT".
start_one() {
  local n=$1 port=$2 out=$dir/sim$1.out
  : >"$out"
  setsid "$sim" --port "$port" <&- >"$out" 2>&1 &
  echo $! >"$dir/pid$n"
  for _ in $(seq 1 200); do
    if grep -q 'listening on' "$out"; then
      sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$out" | head -1 >"$dir/port$n"
      return 0
    fi
    sleep 0.05
  done
  echo "sims.sh: simulator $n did not start (see $out)" >&2
  return 1
}

case $cmd in
  start)
    mkdir -p "$dir"
    stop_one 1; stop_one 2
    start_one 1 0 && start_one 2 0
    ;;
  restart)
    stop_one "$4"
    start_one "$4" "$(cat "$dir/port$4")"
    ;;
  stop)
    stop_one 1; stop_one 2
    ;;
  *)
    echo "usage: sims.sh start|restart|stop SIM DIR [N]" >&2
    exit 2
    ;;
esac
