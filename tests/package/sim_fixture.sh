#!/bin/sh
# Starts hotmelt-sim in the background on a free port for the tests of a fixture, or
# stops the one started, by its process id.
#   sim_fixture.sh start HOTMELT-SIM DIR   writes DIR/port and DIR/pid
#   sim_fixture.sh stop DIR
set -eu
case "$1" in
start)
  sim=$2 dir=$3
  rm -rf "$dir" && mkdir -p "$dir"
  # Its own output goes to a file, so that CTest does not wait for the simulator.
  "$sim" --port 0 </dev/null >"$dir/out" 2>&1 &
  echo $! >"$dir/pid"
  # It reports "hotmelt-sim listening on 127.0.0.1:PORT" once the port is bound.
  tries=0
  until port=$(sed -n 's/^hotmelt-sim listening on .*:\([0-9][0-9]*\)$/\1/p' "$dir/out") &&
    [ -n "$port" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "hotmelt-sim did not come up:" >&2
      cat "$dir/out" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "$port" >"$dir/port"
  echo "hotmelt-sim $(cat "$dir/pid") on port $port"
  ;;
stop)
  dir=$2
  [ -f "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || exit 0
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
  done
  rm -f "$dir/pid"
  ;;
esac
