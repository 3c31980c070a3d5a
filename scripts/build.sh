#!/usr/bin/env bash
# Configures and builds one preset (default: release) into build/<preset>: every
# target, or only the targets named after the preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
shift || true
if [[ ! -f "build/$preset/build.ninja" ]]; then
  cmake --preset "$preset" >/dev/null
fi
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake --build --preset "$preset" "${targets[@]}" -- --quiet
