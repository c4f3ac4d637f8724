# Sourced by the fixtures' scripts. stop_by_pid FILE stops the server whose process id
# FILE holds: TERM, up to 5 s for it to go, then KILL; FILE goes with it. Nothing to do
# when FILE is missing or the process has gone already.
stop_by_pid() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill -TERM "$pid" 2>/dev/null || { rm -f "$file"; return 0; }
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$file"
}
