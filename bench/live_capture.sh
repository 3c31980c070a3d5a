#!/usr/bin/env bash
# Live capture beside tcpdump: one replay, sent by several tcpreplay senders at
# once through a veth pair between two network namespaces of our own, is
# captured at once by the program's capture path through its capture helper (as
# an ordinary user, after the install step, the helper holding the rights), by
# the same path with libpcap in the process (as root), and by tcpdump with its
# default options and the program's buffer, at 100k and 300k frames a second
# and at the senders' top speed. Prints one line per rate and capturer:
#   live rate=<frames/s> capturer=<program-helper|program|tcpdump> dropped=<percent> cpu_s=<seconds>
# cpu_s is the capture path's CPU (for the program: its capture thread and the
# capture's helper); the DNS owner look-up's CPU (its worker and the helper it
# asks) follows on a line of its own, and so does the check of each flow's
# bytes against what the replay holds (when nothing was dropped).
#   bench/live_capture.sh [build dir] [frames per rate] [senders]
# (SKD_LIVE_RATES="50000 top" picks the rates, below.)
# Needs root (namespaces, a throwaway user, the install step's file capabilities).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
frames=${2:-1000000}
senders=${3:-4}
# tcpdump's buffer in KiB: the 64 MiB capture ring the program asks for.
ring_kib=65536
file_frames=250000  # one replay file, looped by each sender
top_aim=250000      # frames/s the senders should reach at top speed

if [[ $(id -u) != 0 ]]; then
  echo "live capture: skipped (needs root)"
  exit 0
fi
for tool in tcpreplay tcpdump ip setpriv useradd setcap; do
  command -v "$tool" >/dev/null || { echo "live capture: skipped ($tool missing)"; exit 0; }
done

tag=$$
sender=skdtx$tag receiver=skdrx$tag
tx=skdA$tag rx=skdB$tag
user=skdbench$tag
work=$(mktemp -d)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  ip netns del "$sender" 2>/dev/null || true
  ip netns del "$receiver" 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The install step into a folder of our own, and an ordinary user to run the
# program there: the helper alone holds the rights.
install_for_user() {
  useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  bash scripts/install.sh --user "$user" --built "$build" "$work/prefix" >/dev/null
  install -m 0755 "$build/bench/live/live_capture_driver" "$work/prefix/bin/"
  # A helper that only a group may start: the throwaway user joins that group.
  local group
  group=$(stat -c %G "$work/prefix/bin/skelvardune-helper")
  [[ $group == root ]] || usermod -a -G "$group" "$user"
  driver=$work/prefix/bin/live_capture_driver
  helper=$work/prefix/bin/skelvardune-helper
}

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

load_now() { cut -d' ' -f1-3 /proc/loadavg; }

seconds_of() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'; }

line() {  # rate capturer arrived captured cpu
  awk -v rate="$1" -v who="$2" -v arrived="$3" -v captured="$4" -v cpu="$5" 'BEGIN {
    pct = arrived ? 100 * (arrived - captured) / arrived : 0
    if (pct < 0) pct = 0
    printf "live rate=%d capturer=%s dropped=%.2f cpu_s=%.2f\n", rate, who, pct, cpu
  }'
}

# The flows a capturer counted against the replay's: "equal", or how many differ.
check_flows() {  # figures file
  grep '^flow ' "$1" | sort >"$1.flows" || true
  local differ
  # Flows of frames besides the replay (the link's own IPv6 multicast reports)
  # may be there as well: each of the replay's flows must be there, bytes equal.
  differ=$(comm -23 "$work/expected.flows" "$1.flows" | wc -l)
  if [[ $differ == 0 ]]; then echo equal; else echo "$differ lines differ"; fi
}

run_rate() {  # label, tcpreplay rate option for the whole replay (empty: top speed)
  local label=$1 total_pps=$2
  ip netns exec "$receiver" setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all -- \
    "$driver" "$rx" helper "$helper" >"$work/helper" 2>"$work/helper.err" &
  local helper_pid=$!
  ip netns exec "$receiver" "$driver" "$rx" in-process >"$work/inproc" 2>"$work/inproc.err" &
  local inproc_pid=$!
  ip netns exec "$receiver" tcpdump -i "$rx" -p -n -B "$ring_kib" -w /dev/null \
    >"$work/tcpdump" 2>"$work/tcpdump.err" &
  local tcpdump_pid=$!
  pids=("$helper_pid" "$inproc_pid" "$tcpdump_pid")
  wait_for "$work/helper" ready
  wait_for "$work/inproc" ready
  wait_for "$work/tcpdump.err" "listening on"

  local before after rate_option=--topspeed s load_before
  load_before=$(load_now)
  [[ -z $total_pps ]] || rate_option=--pps=$((total_pps / senders))
  before=$(wire_frames)
  local senders_pids=()
  for ((s = 0; s < senders; s++)); do
    ip netns exec "$sender" tcpreplay -i "$tx" -K --loop="$loops" "$rate_option" "$work/replay.pcap" \
      >"$work/tcpreplay.$s" 2>&1 &
    senders_pids+=($!)
  done
  wait "${senders_pids[@]}"
  wait_idle "${pids[@]}"
  after=$(wire_frames)
  local tcpdump_cpu
  tcpdump_cpu=$(seconds_of "$(cpu_ticks "$tcpdump_pid")")
  kill -TERM "${pids[@]}"
  wait "${pids[@]}" || true
  pids=()

  local rated arrived=$((after - before))
  rated=$(cat "$work"/tcpreplay.* | awk '/Rated:/ { n += $(NF - 1) } END { printf "%d", n }')
  local h i
  h=($(grep '^captured' "$work/helper" || echo "captured 0 cpu_capture 0 cpu_owners 0 flows 0 dns_entries 0 cpu_thread 0 cpu_thread_system 0"))
  i=($(grep '^captured' "$work/inproc" || echo "captured 0 cpu_capture 0 cpu_owners 0"))
  local tcpdump_captured
  tcpdump_captured=$(awk '/packets captured/ { print $1 }' "$work/tcpdump.err")

  echo "$label: $senders senders at ${rated:-?} frames/s together; $arrived frames reached the capturing end" \
    "(load average before and after: $load_before, $(load_now))"
  if [[ -z $total_pps ]] && ((${rated:-0} < top_aim)); then
    # The kernel copies each frame into every capturer's ring on the sending
    # CPU, so the senders pay for the capturers as well; a busy machine takes the rest.
    echo "  top speed below $top_aim frames/s: the senders were short of CPU (load above)"
  fi
  line "$rated" program-helper "$arrived" "${h[1]}" "${h[3]}"
  line "$rated" program "$arrived" "${i[1]}" "${i[3]}"
  line "$rated" tcpdump "$arrived" "${tcpdump_captured:-0}" "$tcpdump_cpu"
  echo "  program-helper capture path: capture thread cpu_s=${h[11]:-?} (in the kernel ${h[13]:-?}), capture helper cpu_s=$(
    awk -v a="${h[3]}" -v b="${h[11]:-0}" 'BEGIN { printf "%.2f", a - b }')"
  echo "  DNS owner look-up: program-helper cpu_s=${h[5]} program cpu_s=${i[5]}" \
    "(DNS log entries ${h[9]:-?} and ${i[9]:-?}, flows ${h[7]:-?} and ${i[7]:-?})"
  local expected=$((frames / file_frames * file_frames))
  local who figures
  for who in helper inproc; do
    figures=$work/$who
    local captured
    captured=$(grep '^captured' "$figures" | awk '{ print $2 }')
    if ((${captured:-0} >= arrived)); then
      echo "  per-flow bytes, $who: $(check_flows "$figures") (against $expected frames replayed;" \
        "$((captured - arrived)) frames captured besides those that passed during the replay)"
    else
      echo "  per-flow bytes, $who: not checked ($((arrived - captured)) frames were dropped)"
    fi
  done
}

make_link
install_for_user
"$build/bench/live/live_replay_file" "$work/replay.pcap" "$file_frames"
loops=$((frames / file_frames / senders))
((loops > 0)) || loops=1
frames=$((loops * senders * file_frames))
"$build/bench/live/live_capture_driver" "$work/replay.pcap" offline "$((loops * senders))" | sort >"$work/expected.flows"
# SKD_LIVE_RATES: the rates to run, frames/s or "top" (default: 100000 300000 top).
for rate in ${SKD_LIVE_RATES:-100000 300000 top}; do
  if [[ $rate == top ]]; then run_rate "top speed" ""; else run_rate "$((rate / 1000))k frames/s" "$rate"; fi
done
