#!/usr/bin/env bash
# Builds the program and lets desktop users of one group run it without root:
# the capture rights go, as file capabilities, to the capture helper
# (skelvardune-helper) only, which only root and members of the group
# skelvardune may run (root:skelvardune, mode 0750, as Debian grants dumpcap to
# the wireshark group). The program that loads GTK and WebKit gets none and runs
# as the user.
#   cap_net_raw          the helper opens a live capture on the chosen adapter
#                        (promiscuous mode included)
#   cap_sys_ptrace       the helper reads other users' /proc/<pid>/exe and fd
#                        links (executable paths, socket owners)
#   cap_dac_read_search  the helper opens other users' /proc/<pid>/fd folders
# The program starts the helper from beside its own executable. Started by root
# the program does the work itself and the helper is not used. Run as root.
#
#   install.sh [--user NAME] [PRESET]            grant in build/<preset> (default release)
#   install.sh [--user NAME] [PRESET] PREFIX     copy both executables to PREFIX/bin and grant there
#   install.sh [--user NAME] --built DIR PREFIX  the same from an existing build folder, without set-up or build
#
# NAME (else the user who ran sudo) joins the group; others join with
# `usermod -aG skelvardune OTHER`. A membership counts from the user's next login.
set -euo pipefail
cd "$(dirname "$0")/.."
group=skelvardune
rights='cap_net_raw,cap_sys_ptrace,cap_dac_read_search+ep'

user=${SUDO_USER:-}
args=()
while [[ $# -gt 0 ]]; do
  if [[ "$1" == --user ]]; then
    user=$2
    shift 2
  else
    args+=("$1")
    shift
  fi
done
set -- "${args[@]+"${args[@]}"}"

if [[ "${1:-}" == --built ]]; then
  built=$2
  prefix=$3
else
  preset=${1:-release}
  prefix=${2:-}
  bash scripts/setup.sh
  bash scripts/build.sh "$preset"
  built="build/$preset"
fi

bin=$built
if [[ -n "$prefix" ]]; then
  bin="$prefix/bin"
  install -d -m 0755 "$bin"
  install -m 0755 "$built/skelvardune" "$built/skelvardune-helper" "$bin/"
fi
getent group "$group" >/dev/null || groupadd --system "$group"
# An earlier install gave the program itself the rights: take them away.
if [[ -n "$(getcap "$bin/skelvardune")" ]]; then setcap -r "$bin/skelvardune"; fi
# chown drops file capabilities, so the grant comes last.
chown "root:$group" "$bin/skelvardune-helper"
chmod 0750 "$bin/skelvardune-helper"
setcap "$rights" "$bin/skelvardune-helper"
getcap "$bin/skelvardune-helper"

if [[ -n "$user" && "$user" != root ]]; then
  usermod -aG "$group" "$user"
  echo "$user may capture from their next login (group $group)"
else
  echo "no desktop user named: add one with  usermod -aG $group NAME  (counts from their next login)"
fi
