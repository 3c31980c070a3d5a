#!/usr/bin/env bash
# Live capture beside tcpdump: one replay, sent by tcpreplay through a veth pair
# between two network namespaces of our own, is captured at once by the program's
# capture path through its capture helper, by the same path with libpcap in the
# process, and by tcpdump, at 100k and 300k frames a second and at tcpreplay's top
# speed. Prints, per rate and capturer, the frames that arrived at the capturing
# end, those captured, those dropped, and the CPU seconds (user + system) spent.
#   bench/live_capture.sh [build dir] [frames per rate] [immediate]
# With "immediate", a second tcpdump runs with --immediate-mode, the mode the
# program's capture uses (libpcap then hands frames over one ring slot at a
# time and wakes its reader for each): a reference for what that mode costs.
# Its wake-ups slow the sender, so it is left out by default.
# Needs root (namespaces, and the capture rights it hands the helper).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
frames=${2:-1000000}
immediate=${3:-}
driver=$build/bench/live/live_capture_driver
helper=$build/skelvardune-helper
# tcpdump's buffer in KiB: the 64 MiB capture ring the program asks for.
ring_kib=65536
file_frames=250000  # one replay file, looped up to $frames

if [[ $(id -u) != 0 ]]; then
  echo "live capture: skipped (needs root)"
  exit 0
fi
for tool in tcpreplay tcpdump ip; do
  command -v "$tool" >/dev/null || { echo "live capture: skipped ($tool missing)"; exit 0; }
done

tag=$$
sender=skdtx$tag receiver=skdrx$tag
tx=skdA$tag rx=skdB$tag
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  ip netns del "$sender" 2>/dev/null || true
  ip netns del "$receiver" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

in_rx() { ip netns exec "$receiver" "$@"; }

# The receiving end holds 10.77.0.2 and fd77::2, the local side of the replay.
# Neither end sends a frame of its own: IPv6 off on the sender, no automatic
# addresses and no duplicate-address probes on the receiver.
make_link() {
  ip netns add "$sender"
  ip netns add "$receiver"
  ip link add "$tx" netns "$sender" type veth peer name "$rx" netns "$receiver"
  ip netns exec "$sender" sysctl -qw "net.ipv6.conf.$tx.disable_ipv6=1"
  in_rx sysctl -qw "net.ipv6.conf.$rx.addr_gen_mode=1" "net.ipv6.conf.$rx.accept_ra=0"
  ip -n "$sender" link set "$tx" address 02:77:00:00:00:01 up
  ip -n "$receiver" link set "$rx" address 02:77:00:00:00:02 up
  ip -n "$receiver" addr add 10.77.0.2/24 dev "$rx"
  ip -n "$receiver" addr add fd77::2/64 dev "$rx" nodad
}

# Frames that passed the receiving end in either direction.
wire_frames() {
  in_rx cat "/sys/class/net/$rx/statistics/rx_packets" "/sys/class/net/$rx/statistics/tx_packets" |
    awk '{ n += $1 } END { print n }'
}

# user + system clock ticks of the given processes and their children that are still running.
cpu_ticks() {
  local total=0 pid
  for pid in "$@" $(for p in "$@"; do pgrep -P "$p" || true; done); do
    [[ -r /proc/$pid/stat ]] || continue
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}

wait_for() {  # file pattern: waits until the file holds the pattern, 20 s at most
  local deadline=$((SECONDS + 20))
  until grep -q "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "live capture: no '$2' in $1" >&2; cat "$1" "$1.err" >&2 2>/dev/null; return 1; }
    sleep 0.05
  done
}

# After the replay the capturers drain their rings; they are done when no CPU
# time moves for a second and a half (tcpdump hands over a partly filled block
# only after its one-second time-out).
wait_idle() {
  local last=-1 now still=0 deadline=$((SECONDS + 60))
  while ((still < 3 && SECONDS < deadline)); do
    sleep 0.5
    now=$(cpu_ticks "$@")
    if [[ $now == "$last" ]]; then still=$((still + 1)); else still=0; fi
    last=$now
  done
}

seconds_of() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'; }

row() {  # name arrived captured cpu tcpdump_cpu
  awk -v name="$1" -v arrived="$2" -v captured="$3" -v cpu="$4" -v base="$5" 'BEGIN {
    dropped = arrived - captured
    pct = arrived ? 100 * dropped / arrived : 0
    ratio = base > 0 ? sprintf("%.1fx", cpu / base) : "-"
    printf "  %-20s %10d %10d %9d %7.2f%% %8.2f %8s\n", name, arrived, captured, dropped, pct, cpu, ratio
  }'
}

run_rate() {  # label, tcpreplay rate option
  local label=$1 rate=$2
  # Started straight from this shell (not through a function), so $! is the capturer itself.
  ip netns exec "$receiver" "$driver" "$rx" helper "$helper" >"$work/helper" 2>"$work/helper.err" &
  local helper_pid=$!
  ip netns exec "$receiver" "$driver" "$rx" in-process >"$work/inproc" 2>"$work/inproc.err" &
  local inproc_pid=$!
  ip netns exec "$receiver" tcpdump -i "$rx" -p -n -s 65535 -B "$ring_kib" -w /dev/null \
    >"$work/tcpdump" 2>"$work/tcpdump.err" &
  local tcpdump_pid=$!
  pids=("$helper_pid" "$inproc_pid" "$tcpdump_pid")
  local immediate_pid=
  if [[ $immediate == immediate ]]; then
    ip netns exec "$receiver" tcpdump -i "$rx" -p -n -s 65535 -B "$ring_kib" --immediate-mode -w /dev/null \
      >"$work/immediate" 2>"$work/immediate.err" &
    immediate_pid=$!
    pids+=("$immediate_pid")
    wait_for "$work/immediate.err" "listening on"
  fi
  wait_for "$work/helper" ready
  wait_for "$work/inproc" ready
  wait_for "$work/tcpdump.err" "listening on"

  local before after
  before=$(wire_frames)
  ip netns exec "$sender" tcpreplay -i "$tx" -K --loop="$((frames / file_frames))" $rate "$work/replay.pcap" \
    >"$work/tcpreplay" 2>&1
  wait_idle "${pids[@]}"
  after=$(wire_frames)
  local tcpdump_cpu immediate_cpu
  tcpdump_cpu=$(seconds_of "$(cpu_ticks "$tcpdump_pid")")
  [[ -z $immediate_pid ]] || immediate_cpu=$(seconds_of "$(cpu_ticks "$immediate_pid")")
  kill -TERM "${pids[@]}"
  wait "${pids[@]}" || true
  pids=()

  local sent rated arrived=$((after - before))
  sent=$(awk '/Successful packets:/ { print $3 }' "$work/tcpreplay")
  rated=$(awk '/Rated:/ { printf "%d", $(NF - 1) }' "$work/tcpreplay")
  local h i
  h=($(grep '^captured' "$work/helper" || echo "captured 0 cpu_self 0 cpu_helper 0"))
  i=($(grep '^captured' "$work/inproc" || echo "captured 0 cpu_self 0 cpu_helper 0"))
  local tcpdump_captured immediate_captured
  tcpdump_captured=$(awk '/packets captured/ { print $1 }' "$work/tcpdump.err")
  [[ -z $immediate_pid ]] || immediate_captured=$(awk '/packets captured/ { print $1 }' "$work/immediate.err")

  echo "$label: tcpreplay sent ${sent:-?} frames at ${rated:-?} frames/s; $arrived reached the capturing end"
  printf "  %-20s %10s %10s %9s %8s %8s %8s\n" capturer arrived captured dropped dropped "cpu s" "cpu/tcpdump"
  row "program (helper)" "$arrived" "${h[1]}" "$(awk -v a="${h[3]}" -v b="${h[5]}" 'BEGIN { print a + b }')" "$tcpdump_cpu"
  row "program (in-process)" "$arrived" "${i[1]}" "${i[3]}" "$tcpdump_cpu"
  row "tcpdump" "$arrived" "${tcpdump_captured:-0}" "$tcpdump_cpu" "$tcpdump_cpu"
  [[ -z $immediate_pid ]] ||
    row "tcpdump (immediate)" "$arrived" "${immediate_captured:-0}" "$immediate_cpu" "$tcpdump_cpu"
  echo "  (helper path: program ${h[3]} s + helper ${h[5]} s, ${h[7]:-?} flows, ${h[9]:-?} DNS log entries;" \
    "tcpdump -B $ring_kib KiB)"
}

make_link
"$build/bench/live/live_replay_file" "$work/replay.pcap" "$file_frames"
run_rate "100k frames/s" "--pps=100000"
run_rate "300k frames/s" "--pps=300000"
run_rate "top speed" "--topspeed"
