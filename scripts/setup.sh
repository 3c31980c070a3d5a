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
  stamp=frontend/node_modules/.skd-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s frontend/package-lock.json "$stamp"; then
    echo "setup: installing front-end packages"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp frontend/package-lock.json "$stamp"
  fi
fi
