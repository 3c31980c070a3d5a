#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on the
# release build (GCC, -O3, warnings as errors), then the unit and integration
# suites again on the sanitize build (clang, ASan + UBSan), then the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
bash scripts/build.sh release
ctest --preset release -j "$jobs"
bash scripts/build.sh sanitize
# The page's own tests and its runs in Node and Chromium do not change with the
# native build: the release run has them.
ctest --preset sanitize -j "$jobs" -L 'unit|integration' -E '^(unit|integration)\.frontend\.|^integration\.browser\.'
bash scripts/format.sh --check
