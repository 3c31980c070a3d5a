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
# `usermod -aG skelvardune OTHER`. The helper asks the group database at each
# start, so a member removed from the group is refused from the next capture on.
#
# Every earlier copy that this step replaces, or finds still granted at the
# places earlier versions of it granted (build/<preset>), is demoted first:
# capabilities removed and mode 0700, in place. Replacing a file only unlinks
# its name; a process that opened the old one keeps its inode, mode and
# capabilities and can still run it through /proc/<pid>/fd/<n>.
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

# Worthless to whoever still holds it: no capabilities, and only root may run
# it, whatever name or descriptor reaches it.
demote() {
  local file=$1 had
  if [[ -L "$file" || ! -f "$file" ]]; then return 0; fi
  had=$(getcap "$file")
  chmod 0700 "$file"
  if [[ -n "$had" ]]; then setcap -r "$file"; fi
  echo "demoted $file (${had:+had ${had#"$file "}, }now no capabilities, mode 0700)"
}

demote_if_granted() {
  if [[ -f "$1" && ! -L "$1" && -n "$(getcap "$1")" ]]; then demote "$1"; fi
}

# Copies the built file to its place under a new name and renames it over the
# old one, so the old inode is never rewritten into the new program while
# someone holds it, and the name never shows a half-written file.
put() {
  local from=$1 to=$2
  shift 2
  demote "$to.new"  # left by a run that failed half-way
  install "$@" "$from" "$to.new"
  if [[ "$to" == */skelvardune-helper ]]; then setcap "$rights" "$to.new"; fi
  mv -f "$to.new" "$to"
}

if [[ "${1:-}" == --built ]]; then
  built=$2
  prefix=$3
else
  preset=${1:-release}
  prefix=${2:-}
  built="build/$preset"
fi
bin=${prefix:+$prefix/bin}
bin=${bin:-$built}

# The copies about to be replaced (the build below relinks those in the build
# folder), and any granted copy an earlier version of this step left behind.
for name in skelvardune skelvardune-helper; do
  demote "$bin/$name"
  for old in "$PWD"/build/*/"$name" "$built/$name"; do demote_if_granted "$old"; done
done

if [[ -n "${preset:-}" ]]; then
  bash scripts/setup.sh
  bash scripts/build.sh "$preset"
fi

getent group "$group" >/dev/null || groupadd --system "$group"
if [[ -n "$prefix" ]]; then
  install -d -m 0755 "$bin"
  put "$built/skelvardune" "$bin/skelvardune" -m 0755
  put "$built/skelvardune-helper" "$bin/skelvardune-helper" -o root -g "$group" -m 0750
else
  chmod 0755 "$bin/skelvardune"
  # chown drops file capabilities, so the grant comes last.
  chown "root:$group" "$bin/skelvardune-helper"
  chmod 0750 "$bin/skelvardune-helper"
  setcap "$rights" "$bin/skelvardune-helper"
fi
getcap "$bin/skelvardune-helper"

if [[ -n "$user" && "$user" != root ]]; then
  usermod -aG "$group" "$user"
  echo "$user may capture from their next login (group $group)"
else
  echo "no desktop user named: add one with  usermod -aG $group NAME  (counts from their next login)"
fi
