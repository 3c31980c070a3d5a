#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on the
# release build (GCC, -O3, warnings as errors), then the unit and integration
# suites again on the sanitize build (clang, ASan + UBSan) and, but for the
# real-window ones, on the tsan build (clang, ThreadSanitizer), then the format check.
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
# The real-window suite (integration_shell) stays out of the tsan run: GTK, GLib
# and WebKit are not built for ThreadSanitizer and lock with futexes it cannot
# see, so it would report their own locking; the ASan run covers that suite.
# Only the test programs it runs are built (and the helper they start).
tsan_targets=(skelvardune-helper)
for dir in tests/unit/*/ tests/integration/*/; do
  kind=${dir#tests/} && kind=${kind%%/*} && name=$(basename "$dir")
  if [[ "$kind/$name" != integration/shell ]] && compgen -G "$dir*.cpp" >/dev/null; then
    tsan_targets+=("${kind}_$name")
  fi
done
bash scripts/build.sh tsan "${tsan_targets[@]}"
ctest --preset tsan -j "$jobs" -L 'unit|integration' -E '^(unit|integration)\.frontend\.|^integration\.(shell|browser)\.|_NOT_BUILT$'
bash scripts/format.sh --check
