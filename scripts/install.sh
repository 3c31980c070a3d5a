#!/usr/bin/env bash
# Builds the program and lets a desktop user run it without root: the capture
# rights go, as file capabilities, to the capture helper (skelvardune-helper)
# only; the program that loads GTK and WebKit gets none and runs as the user.
#   cap_net_raw, cap_net_admin  the helper opens a live capture on the chosen adapter
#   cap_sys_ptrace              the helper reads other users' /proc/<pid>/exe and fd
#                               links (executable paths, socket owners)
#   cap_dac_read_search         the helper opens other users' /proc/<pid>/fd folders
# The program starts the helper from beside its own executable. Started by root
# the program does the work itself and the helper is not used. Run as root.
#
#   install.sh [PRESET]               grant in build/<preset> (default release)
#   install.sh [PRESET] PREFIX        copy both executables to PREFIX/bin and grant there
#   install.sh --built DIR PREFIX     the same from an existing build folder, without set-up or build
set -euo pipefail
cd "$(dirname "$0")/.."
rights='cap_net_raw,cap_net_admin,cap_sys_ptrace,cap_dac_read_search+ep'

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
# An earlier install gave the program itself the rights: take them away.
if [[ -n "$(getcap "$bin/skelvardune")" ]]; then setcap -r "$bin/skelvardune"; fi
setcap "$rights" "$bin/skelvardune-helper"
getcap "$bin/skelvardune-helper"
