#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program, printing its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
for b in build/release/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 2>&1 | grep -v '^\*\*\*WARNING'
done
# A replay through a veth pair captured at once by the program and by tcpdump.
echo "== live capture beside tcpdump"
bash bench/live_capture.sh build/release 2000000 || echo "live capture benchmark failed"
# The real page in the real web view under Xvfb (disabled in the test suite).
echo "== page in the real window"
build/release/tests/integration_shell \
  --gtest_filter='PageBench.*:-PageBench.DISABLED_InputToPixels:PageBench.DISABLED_MemoryWhileFed' \
  --gtest_also_run_disabled_tests 2>&1 |
  grep -E '^(start|page|list|frames|web process|application process|profile)' || echo "page benchmark failed"
# Input injected through the X server and the screen read until it changes, at
# 0 to 5,000 connections (SKD_BENCH_SIZES, SKD_BENCH_SAMPLES, SKD_BENCH_PATTERNS). Compositing as the
# shell chooses it; WEBKIT_DISABLE_COMPOSITING_MODE=1 forces it off.
echo "== input to pixels in the real window (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
build/release/tests/integration_shell --gtest_filter='PageBench.DISABLED_InputToPixels' \
  --gtest_also_run_disabled_tests 2>&1 | grep -E '^[0-9]+ connections' || echo "input benchmark failed"
echo "(load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
# Memory while both lists arrive every two seconds (SKD_BENCH_MINUTES, default 15).
echo "== memory while the lists arrive"
build/release/tests/integration_shell --gtest_filter='PageBench.DISABLED_MemoryWhileFed' \
  --gtest_also_run_disabled_tests 2>&1 | grep -E '^memory' || echo "memory benchmark failed"
# The window as a user meets it: first frame, repaint after a resize, CPU a minute.
echo "== the window: first frame, resize, CPU a minute"
build/release/tests/integration_shell --gtest_filter='WindowBench.*' --gtest_also_run_disabled_tests 2>&1 |
  grep -E '^(start|resize|CPU)' || echo "window benchmark failed"
