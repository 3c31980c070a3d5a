#!/usr/bin/env bash
# Builds the program and grants it the rights packet capture and the process
# tables need, as file capabilities, so a desktop user can run it without root:
#   cap_net_raw, cap_net_admin  open and configure a live capture
#   cap_sys_ptrace              read other users' /proc/<pid>/exe and fd links
#   cap_dac_read_search         read other users' /proc entries
# The capabilities are permitted and effective for this executable only; the
# web view runs in WebKit's own helper processes, which receive none of them.
# Started by root the program works with or without them.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/setup.sh
bash scripts/build.sh "$preset"
program="build/$preset/skelvardune"
setcap 'cap_net_raw,cap_net_admin,cap_sys_ptrace,cap_dac_read_search+ep' "$program"
getcap "$program"
