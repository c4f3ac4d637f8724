#!/usr/bin/env bash
# The real tarvik-panel with two units on the two hotmelt-sims of the fixture
# (tests/plant/sims.sh), its metrics on a free loopback port, read with curl: each unit's
# link state comes to 3, a write and a read request sent through the panel's command input
# are counted served, and the health answer is 200. Beside it the faults of --metrics (a port in use,
# an address that is not one) and, with a store on a broker that is not there, the
# health answer 503. Every wait is for its event under a deadline.
#   panel_metrics.sh PANEL SIMS-DIR WORK-DIR [mqtt]
set -euo pipefail
panel=$1
sims=$2
work=$3
with_mqtt=${4:-}
here=$(dirname "${BASH_SOURCE[0]}")
. "$here/../support/listen_port.sh"
. "$here/../support/stop_by_pid.sh"

rm -rf "$work"
mkdir -p "$work"
trap 'exec 3>&- 2>/dev/null || true; stop_by_pid "$work/panel.pid"; stop_by_pid "$work/offline.pid"' EXIT

fail() {
  echo "panel_metrics: $*" >&2
  for f in "$work"/*.out "$work"/metrics; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# Polls `check` (a function) every 0.1 s until it holds, at most $1 seconds; fails with $2.
await() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "$what"
    kill -0 "$(cat "$work/panel.pid")" 2>/dev/null || fail "the panel ended: $what"
    sleep 0.1
  done
}

metrics() { curl -sf --max-time 5 "http://127.0.0.1:$port/metrics" >"$work/metrics"; }
has() { metrics && grep -qxF "$1" "$work/metrics"; }
both_connected() {
  has 'tarvik_link_state{designation="M1",unit="1"} 3' &&
    has 'tarvik_link_state{designation="M1",unit="2"} 3'
}

# The panel on its free port: a port that another test took meanwhile is tried again.
mkfifo "$work/in"
for _ in 1 2 3 4 5; do
  port=$(listen_port)
  "$panel" --unit 1 --unit 2 --app-dir "$work/Ocx" \
    --device "1=modbus://127.0.0.1:$(cat "$sims/port1")/1" \
    --device "2=modbus://127.0.0.1:$(cat "$sims/port2")/1" \
    --metrics "127.0.0.1:$port" <"$work/in" >"$work/panel.out" 2>&1 &
  echo $! >"$work/panel.pid"
  exec 3>"$work/in"
  # Listening before its first control: up at once, or ended with its reason.
  deadline=$((SECONDS + 10))
  until curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/health"; do
    kill -0 "$(cat "$work/panel.pid")" 2>/dev/null || break
    [ $SECONDS -lt $deadline ] || fail "the metrics never answered on port $port"
    sleep 0.05
  done
  kill -0 "$(cat "$work/panel.pid")" 2>/dev/null && break
  exec 3>&-
  grep -q "in use" "$work/panel.out" || fail "the panel did not start"
done

await 20 "not every unit's link state came to 3" both_connected
grep -qE '^tarvik_probes_total\{designation="M1",unit="1"\} [1-9]' "$work/metrics" ||
  fail "no probe of unit 1 counted"
grep -qE '^tarvik_probe_duration_seconds_count\{designation="M1",unit="2"\} [1-9]' "$work/metrics" ||
  fail "no probe latency of unit 2"

# A read needs the store's array of set temperatures, which the write request puts there.
echo "write 170" >&3
await 10 "the write request was not counted served" \
  has 'tarvik_requests_served_total{designation="M1",unit="1"} 1'
echo "read" >&3
await 10 "the read request was not counted served" \
  has 'tarvik_requests_served_total{designation="M1",unit="1"} 2'
has 'tarvik_requests_failed_total{designation="M1",unit="1"} 0' || fail "a failed request counted"
await 5 "the panel did not say it served the read" grep -q "read request served" "$work/panel.out"

code=$(curl -s -o "$work/health" -w '%{http_code}' --max-time 5 "http://127.0.0.1:$port/health")
[ "$code" = 200 ] && [ "$(cat "$work/health")" = ok ] || fail "health: $code $(cat "$work/health")"
curl -s -D "$work/headers" -o /dev/null "http://127.0.0.1:$port/metrics"
grep -qi '^content-type: text/plain; version=0.0.4' "$work/headers" || fail "the metrics' type"

# A second panel on the same port, and an address that is none: refused before they run.
set +e
"$panel" --no-stdin --metrics "127.0.0.1:$port" --app-dir "$work/Ocx2" >"$work/twice.out" 2>&1
twice=$?
"$panel" --no-stdin --metrics "300.1.2.3:$port" --app-dir "$work/Ocx2" >"$work/bad.out" 2>&1
bad=$?
set -e
[ $twice = 2 ] && grep -q "cannot listen on 127.0.0.1:$port: the port is in use" "$work/twice.out" ||
  fail "a port in use: exit $twice"
[ $bad = 2 ] && grep -q "not an IPv4 address" "$work/bad.out" || fail "a bad address: exit $bad"

echo "quit" >&3
exec 3>&-
pid=$(cat "$work/panel.pid")
deadline=$((SECONDS + 15))
while kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the panel did not stop at quit"
  sleep 0.05
done
wait "$pid" || fail "the panel ended with status $?"
rm -f "$work/panel.pid"
echo "panel_metrics: both units connected, the read request counted served, health 200"

[ "$with_mqtt" = mqtt ] || exit 0
# A store on a broker that is not there: the panel runs, its health answer says why not.
closed=$(listen_port)
"$panel" --no-stdin --unit 1 --app-dir "$work/Ocx3" --store "mqtt://127.0.0.1:$closed/t" \
  --metrics "127.0.0.1:$port" >"$work/offline.out" 2>&1 &
echo $! >"$work/offline.pid"
offline() {
  code=$(curl -s -o "$work/health" -w '%{http_code}' --max-time 5 "http://127.0.0.1:$port/health")
  [ "$code" = 503 ] && grep -q "the store is not connected" "$work/health"
}
cp "$work/offline.pid" "$work/panel.pid"
await 20 "no 503 with the store away" offline
has "tarvik_store_connected 0" || fail "the store counted connected"
stop_by_pid "$work/offline.pid"
rm -f "$work/panel.pid"
echo "panel_metrics: health 503 while the store is away"
