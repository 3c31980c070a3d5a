// Figures of the real page in the real web view, printed for scripts/bench.sh,
// which runs these with --gtest_also_run_disabled_tests. Disabled in the test
// suite: they measure, they do not judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    auto renders = (*bench)["renders"].get<std::vector<double>>();
    std::printf("page time per bandwidth event, render only (real web view, %zu events): median %.2f ms, p95 %.2f ms\n",
                renders.size(), percentile(renders, 0.5), percentile(renders, 0.95));
    std::printf("page time per bandwidth event to the end of the chart redraw: median %.2f ms, p95 %.2f ms\n",
                percentile(durations, 0.5), percentile(durations, 0.95));
}

// Resident memory (KiB) of the web process among the application's children.
long web_process_kib(pid_t app) {
    std::ifstream children("/proc/" + std::to_string(app) + "/task/" + std::to_string(app) + "/children");
    pid_t child = 0;
    while (children >> child) {
        if (read_file("/proc/" + std::to_string(child) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if (key == "VmRSS:" && status >> value) return value;
        }
    }
    return 0;
}

// 5,000 connections and 5,000 DNS entries replaced through the real event path.
// The native side sends them every two seconds; here they follow each other as
// soon as the page is done with the last, so SKD_BENCH_ROUNDS rounds (default
// 300) stand for ten minutes of updates.
TEST(PageBench, DISABLED_FiveThousandRowsReplaced) {
    const char* env_rounds = std::getenv("SKD_BENCH_ROUNDS");
    const int rounds = env_rounds ? std::atoi(env_rounds) : 300;
    PageRun run(json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    const long before = web_process_kib(run.app->pid());
    run.send("bench-lists 5000 " + std::to_string(rounds));
    std::optional<json> bench;
    wait_until([&] { return (bench = run.next("bench-lists")).has_value(); }, std::chrono::minutes(30));
    ASSERT_TRUE(bench);
    auto durations = (*bench)["durations"].get<std::vector<double>>();
    std::printf("list update, 5,000 rows (real web view, %zu updates): median %.1f ms, p95 %.1f ms, longest %.1f ms\n",
                durations.size(), percentile(durations, 0.5), percentile(durations, 0.95),
                percentile(durations, 1.0));
    std::printf("frames per second while scrolling the list: %.0f%s\n", (*bench)["fps"].get<double>(),
                (*bench)["scrolled"] == true ? "" : " (no scrolling box found)");
    std::printf("web process memory: %ld KiB at start, %ld KiB after %d rounds\n", before,
                web_process_kib(run.app->pid()), rounds);
}

}  // namespace
}  // namespace skd::test
