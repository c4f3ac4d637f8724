#!/bin/sh
# The real-time panel with five controls whose built-in unit hangs (every call runs its
# whole 3 s timeout) is stopped once the first call has timed out, while the next
# controls' attempts are stacked in its yield: by SIGTERM, or by `quit` on its input.
# It must exit within one call's timeout plus a second, and every control must have
# written its state variable 0 (seen in the trace).
#
#   stop_hung_panel.sh PANEL WORKDIR TERM|INT|quit
set -eu
panel=$1 dir=$2 how=$3
rm -rf "$dir"
mkdir -p "$dir"
mkfifo "$dir/in"
"$panel" --units 1,2,3,4,5 --app-dir "$dir/Ocx" --trace "$dir/trace" <"$dir/in" >"$dir/out" 2>&1 &
pid=$!
exec 3>"$dir/in"
echo "unit hang" >&3

# Waits (under a deadline of $1 seconds) until the command in the rest holds.
await() {
  limit=$1
  shift
  timeout "$limit" sh -c "until $*; do sleep 0.05; done"
}

if ! await 30 "grep -q '\"number\":10060' '$dir/trace' 2>/dev/null"; then
  echo "no call timed out within 30 s"
  kill -KILL "$pid"
  exit 1
fi
t0=$(date +%s%N)
case "$how" in
  quit) echo quit >&3 ;;
  *) kill -"$how" "$pid" ;;
esac
if ! timeout 4 tail -s 0.05 --pid="$pid" -f /dev/null; then
  echo "the panel did not exit within 4 s of the stop"
  kill -KILL "$pid"
  exit 1
fi
t1=$(date +%s%N)
exec 3>&-
wait "$pid" || { echo "exit status $?"; exit 1; }

for c in 1 2 3 4 5; do
  if ! grep -q "\"c\":\"$c\",\"ev\":\"pv.write\",\"name\":\"[^\"]*_hm_zustand$c>\",\"value\":\"i16:0\"" "$dir/trace"; then
    echo "control $c did not write its state 0"
    exit 1
  fi
done
grep -q "panel closed" "$dir/out" || { echo "no 'panel closed'"; exit 1; }
echo "stopped by $how in $(((t1 - t0) / 1000000)) ms, every control torn down"
