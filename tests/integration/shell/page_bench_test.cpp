// Figures of the real page in the real web view, printed for scripts/bench.sh,
// which runs these with --gtest_also_run_disabled_tests. Disabled in the test
// suite: they measure, they do not judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "integration/shell/page_harness.h"

namespace skd::test {
namespace {

using nlohmann::json;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// From the start of the application process (a fork of this program running
// the application as `run` assembles it) to the first frame that shows the
// counters, then the page's time per bandwidth event through the real event
// path, from the dispatcher's call to the end of the chart's redraw.
TEST(PageBench, DISABLED_StartToFrameAndBandwidthEvents) {
    json step = {{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}};
    PageRun run(json{{"steps", json::array({step})}});
    ASSERT_EQ(run.session.failure(), "");
    auto ready = run.next("ready");
    ASSERT_TRUE(ready) << run.stderr_text();
    std::printf("start to first frame with its counters: %.0f ms\n", (*ready)["at"].get<double>() - run.started_ms);

    run.send("bench-bandwidth 120");
    auto bench = run.next("bench-bandwidth");
    ASSERT_TRUE(bench);
    auto durations = (*bench)["durations"].get<std::vector<double>>();
    std::printf("page time per bandwidth event incl. chart redraw (real web view, %zu events): median %.2f ms, "
                "p95 %.2f ms\n",
                durations.size(), percentile(durations, 0.5), percentile(durations, 0.95));
}

}  // namespace
}  // namespace skd::test
