#!/bin/sh
# The real-time panel on a system short of file descriptors (ulimit -n) must never abort.
#
# 1. 64 descriptors for 30 units, each on its own link to one hotmelt-sim: the links, the
#    sockets and the log files run out of descriptors while the controls come up. The
#    panel reports what it could not make and runs on; once a unit is connected, quit
#    stops it with exit status 0 and every control writes its state variable 0.
# 2. Too few descriptors for the panel's own pipes: it stops at once with a message and
#    exit status 1, before any control is made.
#
#   panel_few_descriptors.sh PANEL WORKDIR SIM-PORT-FILE
set -eu
panel=$1 dir=$2 port=$(cat "$3")
rm -rf "$dir"
mkdir -p "$dir"

fail() {
  echo "$*"
  sed 's/^/  | /' "$dir/out" | tail -20
  exit 1
}

# Waits (under a deadline of $1 seconds) until the command in the rest holds.
await() {
  limit=$1
  shift
  timeout "$limit" sh -c "until $*; do sleep 0.05; done"
}

devices=""
for u in $(seq 1 30); do devices="$devices --device $u=modbus://127.0.0.1:$port"; done
mkfifo "$dir/in"
# shellcheck disable=SC2086
sh -c "ulimit -n 64 && exec \"\$0\" \"\$@\"" "$panel" --units 1-30 $devices \
  --app-dir "$dir/Ocx" --trace "$dir/trace" <"$dir/in" >"$dir/out" 2>&1 &
pid=$!
exec 3>"$dir/in"
connected="grep -q '_hm_zustand[0-9]*>\",\"value\":\"i16:3\"' '$dir/trace' 2>/dev/null"
if ! await 30 "$connected || ! kill -0 $pid 2>/dev/null"; then
  kill -KILL "$pid"
  fail "no unit connected within 30 s"
fi
# Unless it has ended on its own already; then the write fails, and must not end the script.
trap '' PIPE
echo quit >&3 2>/dev/null || true
if ! timeout 20 tail -s 0.05 --pid="$pid" -f /dev/null; then
  kill -KILL "$pid"
  fail "the panel did not exit within 20 s of quit"
fi
exec 3>&-
status=0
wait "$pid" || status=$?
grep -q "terminate called" "$dir/out" && fail "the panel aborted"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "! error " "$dir/out" || fail "no report: the descriptors did not run out"
for c in $(seq 1 30); do
  grep -q "\"c\":\"$c\",\"ev\":\"pv.write\",\"name\":\"[^\"]*_hm_zustand$c>\",\"value\":\"i16:0\"" \
    "$dir/trace" || fail "control $c did not write its state 0"
done
grep -q "panel closed" "$dir/out" || fail "no 'panel closed'"
reports=$(grep -c "! error " "$dir/out")
echo "64 descriptors, 30 units: $reports report line(s), exit status 0, every control torn down"

status=0
sh -c "ulimit -n 6 && exec \"\$0\" \"\$@\"" "$panel" --units 1-30 --app-dir "$dir/Ocx" \
  </dev/null >"$dir/out" 2>&1 || status=$?
grep -q "terminate called" "$dir/out" && fail "the panel aborted without its pipes"
[ "$status" -eq 1 ] || fail "without its pipes: exit status $status, not 1"
grep -q "the panel cannot be set up: .*Too many open files" "$dir/out" ||
  fail "without its pipes: no message"
echo "6 descriptors: $(cat "$dir/out")"
echo "no abort"
