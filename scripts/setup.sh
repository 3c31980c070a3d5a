#!/usr/bin/env bash
# Installs what is missing (Debian packages, npm packages). Idempotent and quiet
# when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=$(grep -v '^\s*#' scripts/apt-packages.txt | grep -v '^\s*$')
missing=()
for pkg in $wanted; do
  # Some images ship npm inside their own nodejs build.
  [[ "$pkg" == npm ]] && command -v npm >/dev/null 2>&1 && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -f frontend/package.json ]]; then
  # The page's toolchain runs on the Node that frontend/package.json names in
  # "engines" (a lower bound: ">=X.Y").
  range=$(grep -o '"node": *"[^"]*"' frontend/package.json | head -n 1 | sed 's/.*: *"\(.*\)"/\1/')
  if [[ ! "$range" =~ ^\>=\ *([0-9]+(\.[0-9]+)*)$ ]]; then
    echo "setup: frontend/package.json engines.node is '$range'; expected '>=X.Y'" >&2
    exit 1
  fi
  need=${BASH_REMATCH[1]}
  node_bin=$(command -v node || true)
  if [[ -z "$node_bin" ]]; then
    echo "setup: found no node on PATH; the page needs Node $need or later" >&2
    exit 1
  fi
  have=$("$node_bin" --version 2>/dev/null || true)
  have=${have#v}
  if [[ ! "$have" =~ ^[0-9]+(\.[0-9]+)*$ ]] || ! dpkg --compare-versions "$have" ge "$need"; then
    echo "setup: found Node ${have:-of unknown version} at $node_bin; the page needs Node $need or later" >&2
    exit 1
  fi

  stamp=frontend/node_modules/.skd-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s frontend/package-lock.json "$stamp"; then
    echo "setup: installing front-end packages"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp frontend/package-lock.json "$stamp"
  fi
fi
