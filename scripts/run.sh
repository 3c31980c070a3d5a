#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the program, which embeds the
# page, and its capture helper; no tests or benchmarks), and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release skelvardune skelvardune-helper
exec build/release/skelvardune "$@"
