#!/usr/bin/env bash
# Two hotmelt-sims for the plant tests, each on a free loopback port.
#   sims.sh start SIM DIR      start both; DIR/portN and DIR/pidN (N = 1, 2)
#   sims.sh restart SIM DIR N  start simulator N again on its port (after a test stopped it)
#   sims.sh stop SIM DIR       stop both by their process ids
set -euo pipefail
cmd=$1
sim=$2
dir=$3

# stop_by_pid: TERM, then KILL, the process of a pid file.
. "$(dirname "${BASH_SOURCE[0]}")/../support/stop_by_pid.sh"
stop_one() { stop_by_pid "$dir/pid$1"; }

# listen_port: a port for a server of the tests to listen on.
. "$(dirname "${BASH_SOURCE[0]}")/../support/listen_port.sh"

# Starts simulator N on port $2 and waits (bounded) for its banner, "hotmelt-sim
# listening on 127.0.0.1:PORT"; false, without a message, if it could not listen there.
try_one() {
  local n=$1 port=$2 out=$dir/sim$1.out pid
  : >"$out"
  setsid "$sim" --port "$port" <&- >"$out" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/pid$n"
  for _ in $(seq 1 200); do
    if grep -q 'listening on' "$out"; then
      echo "$port" >"$dir/port$n"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid$n"; return 1; }
    sleep 0.05
  done
  stop_one "$n"
  return 1
}

# Simulator N on a free port, or on its own again (a socket of its last run may hold it
# for a moment).
start_one() {
  local n=$1 again=${2:-}
  for _ in $(seq 1 20); do
    if [ -n "$again" ]; then
      try_one "$n" "$(cat "$dir/port$n")" && return 0
      sleep 0.25
    else
      try_one "$n" "$(listen_port)" && return 0
    fi
  done
  echo "sims.sh: simulator $n did not start (see $dir/sim$n.out)" >&2
  return 1
}

case $cmd in
  start)
    mkdir -p "$dir"
    stop_one 1; stop_one 2
    start_one 1 && start_one 2
    ;;
  restart)
    stop_one "$4"
    start_one "$4" again
    ;;
  stop)
    stop_one 1; stop_one 2
    ;;
  *)
    echo "usage: sims.sh start|restart|stop SIM DIR [N]" >&2
    exit 2
    ;;
esac
