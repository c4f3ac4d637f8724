#!/usr/bin/env bash
# A mosquitto broker for the store's tests, on free loopback ports, persistence on.
#   broker.sh start DIR     make DIR, its configuration (a plain listener and a TLS one
#                           with a password file, certificates made here) and start it
#   broker.sh restart DIR   stop it (SIGTERM: it saves its retained messages) and start
#                           it again on the same ports
#   broker.sh stop DIR      stop the broker whose process id is in DIR/pid
#   broker.sh freeze DIR    SIGSTOP it: it accepts bytes on its connections, answers none
#   broker.sh kill DIR      SIGKILL it: its connections break, nothing is saved
#   broker.sh save DIR      SIGUSR1: it writes its retained messages to disk now; returns
#                           once the file has changed
# DIR/port and DIR/secure_port hold the ports, DIR/ca.crt the CA of the TLS listener,
# DIR/other-ca.crt one that did not sign it.
set -euo pipefail
# Debian puts the broker in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
cmd=$1
dir=$2

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# listen_port: a port for a server of the tests to listen on.
. "$(dirname "${BASH_SOURCE[0]}")/../support/listen_port.sh"

# stop_by_pid: TERM, then KILL, the process of a pid file.
. "$(dirname "${BASH_SOURCE[0]}")/../support/stop_by_pid.sh"
stop() { stop_by_pid "$dir/pid"; }

make_files() {
  mkdir -p "$dir/data"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tarvik-test-ca \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  # A CA that did not sign the broker's certificate, for the client that must refuse it.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tarvik-other-ca \
    -keyout "$dir/other-ca.key" -out "$dir/other-ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/san.ext" -out "$dir/server.crt" 2>/dev/null
  : >"$dir/passwd"
  chmod 600 "$dir/passwd"
  mosquitto_passwd -b "$dir/passwd" panel panel-secret
  mosquitto_passwd -b "$dir/passwd" nosync nosync-secret
  # nosync may read everything and write the variables, but not the store's sync marker.
  cat >"$dir/acl" <<ACL
user panel
topic readwrite #
user nosync
topic read #
topic write +/+
ACL
  chmod 600 "$dir/acl"
}

write_config() {
  local port=$1 secure=$2
  {
    echo "per_listener_settings true"
    echo "persistence true"
    echo "persistence_location $dir/data/"
    echo "log_dest file $dir/broker.log"
    [ "$(id -u)" = 0 ] && echo "user root"
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "listener $secure 127.0.0.1"
    echo "allow_anonymous false"
    echo "password_file $dir/passwd"
    echo "acl_file $dir/acl"
    echo "cafile $dir/ca.crt"
    echo "certfile $dir/server.crt"
    echo "keyfile $dir/server.key"
  } >"$dir/mosquitto.conf"
}

# Starts the broker and waits (bounded) until both ports accept; false if it exited.
launch() {
  setsid mosquitto -c "$dir/mosquitto.conf" >>"$dir/broker.out" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$dir/pid"
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid"; return 1; }
    if ! port_free "$(cat "$dir/port")" && ! port_free "$(cat "$dir/secure_port")"; then
      return 0
    fi
    sleep 0.05
  done
  stop
  return 1
}

case $cmd in
  start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    make_files
    for _ in $(seq 1 20); do
      port=$(listen_port)
      secure=$((port + 1))
      port_free "$port" && port_free "$secure" || continue
      echo "$port" >"$dir/port"
      echo "$secure" >"$dir/secure_port"
      write_config "$port" "$secure"
      launch && exit 0
    done
    echo "broker.sh: mosquitto did not start (see $dir/broker.out)" >&2
    exit 1
    ;;
  restart)
    stop
    # A socket of the broker's last run may hold the port for a moment.
    for _ in $(seq 1 20); do
      launch && exit 0
      sleep 0.25
    done
    echo "broker.sh: mosquitto did not start again (see $dir/broker.log)" >&2
    exit 1
    ;;
  stop)
    stop
    ;;
  freeze)
    kill -STOP "$(cat "$dir/pid")"
    ;;
  save)
    db=$dir/data/mosquitto.db
    before=$(stat -c %.9Y "$db" 2>/dev/null || echo none)
    kill -USR1 "$(cat "$dir/pid")"
    for _ in $(seq 1 100); do
      [ "$(stat -c %.9Y "$db" 2>/dev/null || echo none)" != "$before" ] && exit 0
      sleep 0.05
    done
    echo "broker.sh: mosquitto did not save (see $dir/broker.log)" >&2
    exit 1
    ;;
  kill)
    pid=$(cat "$dir/pid")
    kill -KILL "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    rm -f "$dir/pid"
    ;;
  *)
    echo "usage: broker.sh start|restart|stop|freeze|kill|save DIR" >&2
    exit 2
    ;;
esac
