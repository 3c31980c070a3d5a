#!/usr/bin/env bash
# Type-checks, lints, builds and tests the page with Debian 12's own Node (the
# 18.x nodejs that apt offers), whatever Node the machine runs.
#
# Debian's node is fetched with the packages it needs that the machine lacks,
# among them the node-* packages whose files its builtins load from
# /usr/share/nodejs (acorn, cjs-module-lexer, undici, ...), and unpacked into a
# cache. A mount namespace (bwrap) puts the unpacked /usr/share/nodejs in place
# for the run alone; the real system is not changed.
#
# Usage: debian_node.sh
#   SKD_DEBIAN_NODE_CACHE  where the packages are kept between runs
#                          (default: ${XDG_CACHE_HOME:-$HOME/.cache}/skelvardune/debian-node)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
frontend=$(cd "$here/../../../frontend" && pwd)
cache=${SKD_DEBIAN_NODE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/skelvardune/debian-node}

fail() {
  echo "debian_node: $*" >&2
  exit 1
}

for tool in apt-cache apt-get dpkg dpkg-query bwrap flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[[ -d "$frontend/node_modules" ]] || fail "$frontend/node_modules is missing: run scripts/setup.sh"

# The highest 18.x version of nodejs in apt's lists (madison lists the highest first).
debian_version() {
  apt-cache madison nodejs 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2) } $2 ~ /^18\./ { print $2; exit }'
}
version=$(debian_version)
if [[ -z "$version" ]]; then
  apt-get update -qq
  version=$(debian_version)
fi
[[ -n "$version" ]] || fail "apt offers no nodejs 18.x"

# nodejs and libnode at that version, the node-* packages always (they are
# put in place whole), other dependencies only where the machine lacks them.
packages_to_fetch() {
  local pkg status
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "nodejs=$version" | grep -v '^[ <]' | sort -u |
    while read -r pkg; do
      case "$pkg" in
        nodejs | libnode[0-9]*) echo "$pkg=$version" ;;
        node-*) echo "$pkg" ;;
        *)
          status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
          [[ "$status" == "install ok installed" ]] || echo "$pkg"
          ;;
      esac
    done
}

fetch() {
  local into=$1 log=$1/apt.log
  mkdir -p "$into/debs"
  mapfile -t packages < <(packages_to_fetch)
  # Lists older than the mirror name files it no longer has: refresh them once.
  if ! (cd "$into/debs" && apt-get download "${packages[@]}") >"$log" 2>&1; then
    apt-get update -qq
    (cd "$into/debs" && apt-get download "${packages[@]}") >"$log" 2>&1 || {
      cat "$log" >&2
      fail "could not download ${packages[*]}"
    }
  fi
  for deb in "$into"/debs/*.deb; do
    dpkg -x "$deb" "$into/root"
  done
  [[ -x "$into/root/usr/bin/node" && -d "$into/root/usr/share/nodejs" ]] ||
    fail "the unpacked packages hold no usr/bin/node and usr/share/nodejs"
}

# One folder per version, filled once: concurrent runs wait for the first.
mkdir -p "$cache"
unpacked=$cache/$version
exec 9>"$cache/.lock"
flock 9
if [[ ! -f "$unpacked/complete" ]]; then
  rm -rf "$unpacked" "$unpacked.partial"
  fetch "$unpacked.partial"
  touch "$unpacked.partial/complete"
  mv "$unpacked.partial" "$unpacked"
fi
flock -u 9
root=$unpacked/root
libdir=$(dirname "$(find "$root/usr/lib" -name 'libnode.so.*' -print -quit)")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

# The real file system with /usr/share rebuilt on a tmpfs: every entry bound back
# but nodejs, which is the unpacked one.
mounts=(--dev-bind / / --tmpfs /usr/share)
for entry in /usr/share/*; do
  name=${entry##*/}
  [[ "$name" == nodejs ]] && continue
  if [[ -L "$entry" ]]; then
    mounts+=(--symlink "$(readlink "$entry")" "$entry")
  else
    mounts+=(--ro-bind "$entry" "$entry")
  fi
done
mounts+=(--ro-bind "$root/usr/share/nodejs" /usr/share/nodejs)

# Runs a command in the page's folder with Debian's node first on PATH, so the
# tools' `#!/usr/bin/env node` and the workers they start use it too.
in_debian_node() {
  bwrap "${mounts[@]}" --chdir "$frontend" \
    --setenv PATH "$root/usr/bin:$frontend/node_modules/.bin:$PATH" \
    --setenv LD_LIBRARY_PATH "$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    --setenv TMPDIR "$work/tmp" \
    -- "$@"
}

# Every step runs, so one report names each that fails.
failed=()
step() {
  echo "== $*"
  in_debian_node "$@" || {
    failed+=("$*")
    return 1
  }
}

expected=v${version%%[+~-]*}
found=$(in_debian_node node -p 'process.version + " " + process.execPath')
echo "== node: $found"
[[ "$found" == "$expected $root/usr/bin/node" ]] || fail "expected Debian's node $expected from $root, found $found"

step tsc --noEmit -p . || true
step eslint . || true
if step vite build --outDir "$work/dist" --emptyOutDir --logLevel warn; then
  [[ -f "$work/dist/index.html" ]] || failed+=("vite build: no index.html in its output")
fi
# No results cache, so a Vitest run beside this one in the same folder shares no file with it.
step vitest run --no-cache || true
if ((${#failed[@]})); then
  echo "debian_node: with Node $expected these failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "debian_node: the page type-checks, lints, builds and passes its tests with Node $expected"
