#!/usr/bin/env bash
# Prints the program's start-to-render time and the resident memory of its
# native process and of WebKit's web and network processes, at idle and with
# 5,000 open TCP connections on loopback. Runs on a private Xvfb display and
# session bus; every helper is ended by its PID.
#   usage: bench/shell_footprint.sh [path/to/skelvardune]
set -euo pipefail
program=$(realpath "${1:-build/release/skelvardune}")
work=$(mktemp -d /tmp/skd-footprint-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{run,cache,data,config}
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export NO_AT_BRIDGE=1

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
until [[ -s "$work/display" ]]; do sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" 2>/dev/null &
pids+=($!)
until [[ -S "$XDG_RUNTIME_DIR/bus" ]]; do sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus

now_ms() { date +%s%3N; }
# Resident, and private (the part not shared with other processes, such as the
# WebKit libraries both sides map), in KiB.
rss_kib() { awk '/^Rss/ {r=$2} /^Private_(Clean|Dirty)/ {p+=$2} END {printf "%6d (private %6d)", r, p}' "/proc/$1/smaps_rollup" 2>/dev/null || echo "     0"; }
helper_pid() { # the child of the program whose name starts with $1
  for child in $(cat "/proc/$app/task/$app/children"); do
    [[ "$(cat "/proc/$child/comm")" == "$1"* ]] && { echo "$child"; return; }
  done
  echo 0
}
memory() {
  local web net
  web=$(helper_pid WebKitWebProces)
  net=$(helper_pid WebKitNetworkPr)
  printf '%-26s native %s   web %s   network %s KiB\n' "$1" "$(rss_kib "$app")" "$(rss_kib "$web")" "$(rss_kib "$net")"
}

start=$(now_ms)
"$program" >/dev/null 2>"$work/app.err" &
app=$!
pids+=("$app")
# Rendered: the window is mapped and shows more than the one colour of an empty window.
while :; do
  window=$(xdotool search --onlyvisible --name '^Skelvardune$' 2>/dev/null | head -1 || true)
  if [[ -n "$window" ]]; then
    colours=$(import -window "$window" png:- 2>/dev/null | convert png:- -format %k info: 2>/dev/null || echo 0)
    [[ "$colours" -gt 1 ]] && break
  fi
  (($(now_ms) - start > 60000)) && { echo "no render within 60 s"; cat "$work/app.err"; exit 1; }
done
echo "start to rendered page: $(($(now_ms) - start)) ms"

sleep 10 # let the page and the publisher loops settle
memory "idle:"

# 2,500 loopback pairs between 127.0.0.3 and 127.0.0.2: 5,000 TCP rows whose
# remote address is not one the list leaves out.
ulimit -n 16384
python3 - "$work/conns.ready" <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.2", 0))
server.listen(4096)
held = []
for _ in range(2500):
    client = socket.socket()
    client.bind(("127.0.0.3", 0))
    client.connect(server.getsockname())
    peer, _ = server.accept()
    held += [client, peer]
open(sys.argv[1], "w").close()
time.sleep(3600)
PY
pids+=($!)
until [[ -e "$work/conns.ready" ]]; do sleep 0.1; done
sleep 15 # several build cycles of 2 s each, every list sent to the page
memory "with 5,000 connections:"
