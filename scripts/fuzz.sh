#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) and runs them
# for a bounded time each; a finding fails the run and leaves its input in the
# work folder.
#   scripts/fuzz.sh              build, then run every target
#   scripts/fuzz.sh build        build only
#   scripts/fuzz.sh run <name>   run one target (frame_decoder, dns_message)
# SKD_FUZZ_SECONDS (default 60) bounds each run; SKD_FUZZ_BUILD_DIR (default
# build/fuzz) holds the build and the growing work corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SKD_FUZZ_SECONDS:-60}
build_dir=${SKD_FUZZ_BUILD_DIR:-build/fuzz}
targets=(frame_decoder dns_message)

build() {
  if [[ ! -f "$build_dir/build.ninja" ]]; then
    CXX=clang++ cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build_dir" -- --quiet
}

run() {
  local name=$1
  local work="$build_dir/work/$name"
  mkdir -p "$work" "$build_dir/findings/$name"
  # New inputs go to the work folder; the committed seeds are only read.
  local log="$build_dir/findings/$name/last-run.log"
  local status=0
  "$build_dir/fuzz_$name" "$work" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$build_dir/findings/$name/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  if ((status)); then
    tail -n 80 "$log"
  else
    grep -E '^(Done|stat::)' "$log"
  fi
  return "$status"
}

case "${1:-all}" in
  build) build ;;
  run) run "$2" ;;
  all)
    build
    for t in "${targets[@]}"; do run "$t"; done
    ;;
  *) echo "usage: $0 [build | run <target> | all]" >&2; exit 2 ;;
esac
