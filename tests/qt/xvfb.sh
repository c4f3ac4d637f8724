#!/usr/bin/env bash
# An X server without a screen for the window's tests under the xcb platform, on a
# display that it picks itself among the free ones.
#   xvfb.sh start DIR   make DIR and start Xvfb (one screen of 1280 x 1024, 24 bits);
#                       DIR/display holds its display number once it takes clients
#   xvfb.sh stop DIR    stop the server whose process id is in DIR/pid
set -euo pipefail
cmd=$1
dir=$2

# stop_by_pid: TERM, then KILL, the process of a pid file.
. "$(dirname "${BASH_SOURCE[0]}")/../support/stop_by_pid.sh"
stop() { stop_by_pid "$dir/pid"; }

case $cmd in
  start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # -displayfd: the server takes the first free display and writes its number there
    # once it accepts connections.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      [ -s "$dir/display" ] && exit 0
      sleep 0.05
    done
    stop
    echo "xvfb.sh: Xvfb did not start (see $dir/xvfb.log)" >&2
    exit 1
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: xvfb.sh start|stop DIR" >&2
    exit 2
    ;;
esac
