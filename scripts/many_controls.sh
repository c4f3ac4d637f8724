#!/bin/sh
# A panel of many controls in virtual time: CONTROLS controls (default 20000) on one
# panel, each Init'ed with its own unit number, run for DURATION of virtual time
# (default 1h), with the trace discarded. Prints the wall and CPU time and the largest
# resident size; the exit status is the panel's (139 for a crash on the stack).
#
#   scripts/many_controls.sh [CONTROLS] [DURATION] [PANEL]
#
# PANEL defaults to build/apps/tarvik-panel/tarvik-panel. The panel runs with the stack
# limit of the calling shell (ulimit -s; 8 MB by default).
set -eu
controls=${1:-20000}
duration=${2:-1h}
panel=${3:-build/apps/tarvik-panel/tarvik-panel}
work=$(mktemp -d /tmp/tarvik-many-XXXXXX)
trap 'rm -rf "$work"' EXIT

{
  echo "init 1 0 M1"
  i=2
  while [ "$i" -le "$controls" ]; do
    echo "new c$i"
    echo "init $i 0 M1"
    i=$((i + 1))
  done
  echo "wait $duration"
} >"$work/many.scn"

echo "$controls controls for $duration of virtual time (stack limit $(ulimit -s) KB)"
status=0
/usr/bin/time -f "wall %e s, CPU %U s user + %S s system, max RSS %M KB" \
  "$panel" --virtual --script "$work/many.scn" --app-dir "$work/Ocx" --trace /dev/null ||
  status=$?
echo "exit status $status"
exit "$status"
