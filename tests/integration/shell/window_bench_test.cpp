// Figures of the real window as a desktop user meets it, printed for
// scripts/bench.sh (disabled in the test suite: they measure, they do not
// judge): process start to the first frame with its counters, the page's
// repaint after a resize, and CPU seconds a minute of the program and its web
// process with 0, 500 and 5,000 connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "integration/shell/bench_figures.h"
#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"

namespace skd::test {
namespace {

using nlohmann::json;

json normal_step() { return {{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "IN"}}; }

TEST(WindowBench, DISABLED_StartToFirstFrame) {
    const std::string load = load_average();
    std::vector<double> starts, documents, scripts, drawn;
    for (int i = 0; i < 10; ++i) {
        PageRun run(json{{"steps", json::array({normal_step()})}});
        ASSERT_EQ(run.session.failure(), "");
        auto ready = run.next("ready");
        ASSERT_TRUE(ready) << run.stderr_text();
        const double origin = (*ready)["origin"].get<double>();
        starts.push_back((*ready)["at"].get<double>() - run.started_ms);
        documents.push_back(origin - run.started_ms);
        scripts.push_back((*ready)["loaded"].is_number() ? (*ready)["loaded"].get<double>() : 0);
        drawn.push_back((*ready)["at"].get<double>() - origin);
    }
    auto print = [&](const char* what, const std::vector<double>& values) {
        std::printf("start to first frame: %s (10 starts, load %s): median %.0f ms, p95 %.0f ms\n", what,
                    load.c_str(), percentile(values, 0.5), percentile(values, 0.95));
    };
    print("process start to the first frame with its counters", starts);
    print("of which process start to the page's document (window, web process)", documents);
    print("of which document to its script run (assets, parse)", scripts);
    print("of which document to the counters drawn (script, fonts, first paint)", drawn);
}

TEST(WindowBench, DISABLED_ResizeToRepaint) {
    PageRun run(json{{"steps", json::array({normal_step()})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    std::vector<double> repaints;
    for (int i = 0; i < 5; ++i) {
        for (const char* title : {"Collapse to widget", "Expand"}) {
            run.send(std::string("resize-timing ") + title);
            auto timing = run.next("resize-timing");
            ASSERT_TRUE(timing && (*timing)["found"] == true) << title;
            repaints.push_back((*timing)["ms"].get<double>());
        }
    }
    std::printf(
        "resize to the page drawn at the new size (%zu resizes, load %s): median %.0f ms, p95 %.0f ms\n",
        repaints.size(), load_average().c_str(), percentile(repaints, 0.5), percentile(repaints, 0.95));
}

// The native side's lists every two seconds, made by the probe; the publisher
// threads of the real program add their own (small) share on an idle machine.
TEST(WindowBench, DISABLED_CpuSecondsPerMinute) {
    const char* env_seconds = std::getenv("SKD_BENCH_SECONDS");
    const int seconds = std::max(10, env_seconds ? std::atoi(env_seconds) : 60);
    // The page's capture auto-start finds only a quiet loopback here.
    std::optional<PrivateNetwork> network;
    if (geteuid() == 0) network.emplace();
    PageRun run(json{{"steps", json::array({normal_step()})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    const auto web = child_named(run.app->pid(), "WebKitWebProces");
    ASSERT_TRUE(web);
    auto measure = [&](const std::string& what, const std::function<void()>& during) {
        const double app_before = cpu_seconds(run.app->pid());
        const double web_before = cpu_seconds(*web);
        const auto started = std::chrono::steady_clock::now();
        during();
        const double minutes =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;
        std::printf("CPU seconds a minute, window shown, %s (load %s): program %.1f, web process %.1f\n",
                    what.c_str(), load_average().c_str(),
                    (cpu_seconds(run.app->pid()) - app_before) / minutes,
                    (cpu_seconds(*web) - web_before) / minutes);
    };
    const auto idle = [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    measure("0 connections", idle);
    for (const int size : {500, 5000}) {
        measure(std::to_string(size) + " connections", [&] {
            run.send("emit-every " + std::to_string(size) + " " + std::to_string(seconds));
            ASSERT_TRUE(run.next("emitted-every"));
        });
    }
    // Where the idle cost goes: the same page with its CSS animations stopped.
    run.send("no-animations");
    ASSERT_TRUE(run.next("no-animations"));
    measure("0 connections, animations stopped", idle);
}

}  // namespace
}  // namespace skd::test
