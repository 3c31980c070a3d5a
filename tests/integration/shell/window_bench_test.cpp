// Figures of the real window as a desktop user meets it, printed for
// scripts/bench.sh (disabled in the test suite: they measure, they do not
// judge): process start to the first frame with its counters, the page's
// repaint after a resize, and CPU seconds a minute of the program and its web
// process with 0, 500 and 5,000 connections (and at rest with the decorations
// at 60 frames a second, then without them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "integration/shell/bench_figures.h"
#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"
#include "integration/shell/probe_app.h"
#include "integration/shell/resize_frames.h"
#include "integration/shell/screen_probe.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

json normal_step() { return {{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "IN"}}; }

// Milestones of one start, ms after the process was started, in the order first met.
struct Milestones {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> at;
    void add(const std::string& name, double ms) {
        if (!at.contains(name)) order.push_back(name);
        at[name].push_back(ms);
    }
};

// The native side's "startup-trace <ms> <milestone>" lines; a milestone met
// again (a command called twice) counts once, at its first time.
void add_native_milestones(const std::string& err, double started_ms, Milestones& milestones) {
    std::istringstream lines(err);
    std::string line;
    std::set<std::string> met;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tag, name;
        double at = 0;
        if (!(fields >> tag >> at) || tag != "startup-trace") continue;
        std::getline(fields >> std::ws, name);
        if (met.insert(name).second) milestones.add("native: " + name, at - started_ms);
    }
}

void add_page_milestones(const json& ready, double started_ms, Milestones& milestones) {
    const double origin = field(ready, "origin").get<double>();
    milestones.add("page: document started", origin - started_ms);
    for (const auto& asset : field(ready, "assets"))
        milestones.add("page: asset loaded " + asset.at(0).get<std::string>(),
                       origin + asset.at(2).get<double>() - started_ms);
    for (const char* key : {"parsed", "loaded", "inDom", "firstPaint"})
        if (ready[key].is_number())
            milestones.add(std::string("page: ") + key, origin + ready[key].get<double>() - started_ms);
}

TEST(WindowBench, DISABLED_StartToFirstFrame) {
    const std::string load = load_average();
    ::setenv("SKD_STARTUP_TRACE", "1", 1);
    std::vector<double> starts;
    Milestones milestones;
    for (int i = 0; i < 10; ++i) {
        PageRun run(json{{"steps", json::array({normal_step()})}});
        ASSERT_EQ(run.session.failure(), "");
        auto ready = run.next("ready");
        ASSERT_TRUE(ready) << run.stderr_text();
        starts.push_back(field(ready, "at").get<double>() - run.started_ms);
        add_native_milestones(run.stderr_text(), run.started_ms, milestones);
        add_page_milestones(*ready, run.started_ms, milestones);
    }
    ::unsetenv("SKD_STARTUP_TRACE");
    std::printf(
        "start to first frame: process start to the first frame with its counters (10 starts, load %s -> "
        "%s): "
        "median %.0f ms, p95 %.0f ms\n",
        load.c_str(), load_average().c_str(), percentile(starts, 0.5), percentile(starts, 0.95));
    // Where the time goes: each milestone's median after process start.
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& name : milestones.order) sorted.emplace_back(percentile(milestones.at[name], 0.5), name);
    std::stable_sort(sorted.begin(), sorted.end());
    for (const auto& [median, name] : sorted)
        std::printf("start to first frame: of which %s at median %.0f ms, p95 %.0f ms (%zu starts)\n",
                    name.c_str(), median, percentile(milestones.at[name], 0.95), milestones.at[name].size());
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
            ASSERT_TRUE(timing && field(timing, "found") == true) << title;
            repaints.push_back(field(timing, "ms").get<double>());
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
    // The harness polls for commands 20 times a second; at rest it does not.
    const auto idle = [&] {
        run.send("rest " + std::to_string(seconds));
        ASSERT_TRUE(run.next("rested"));
    };
    measure("0 connections", idle);
    for (const int size : {500, 5000}) {
        measure(std::to_string(size) + " connections", [&] {
            run.send("emit-every " + std::to_string(size) + " " + std::to_string(seconds));
            ASSERT_TRUE(run.next("emitted-every"));
        });
    }
    // On a software renderer the decorations ask for fewer frames: the same page
    // with them at 60 frames a second again, then with one source after another stopped.
    run.send("frame-rate 60");
    auto at_60 = run.next("frame-rate");
    ASSERT_TRUE(at_60);
    if (field(at_60, "supported") == true) measure("0 connections, decorations at 60 frames a second", idle);
    run.send("no-animations scanDown");
    ASSERT_TRUE(run.next("no-animations"));
    measure("0 connections, the scan line stopped", idle);
    run.send("no-animations");
    auto stopped = run.next("no-animations");
    ASSERT_TRUE(stopped && field(stopped, "running") == 0) << (stopped ? stopped->dump() : "");
    measure("0 connections, every animation stopped", idle);
    for (const auto& [part, what] : {std::pair{"clock", "animations and the clock stopped"},
                                     std::pair{"events", "animations, clock and native events stopped"},
                                     std::pair{"paint", "all that stopped and the page hidden"}}) {
        run.send(std::string("quiet ") + part);
        ASSERT_TRUE(run.next("quiet"));
        measure(std::string("0 connections, ") + what, idle);
    }
}

// Every frame the X server holds for the window from the click to a little
// after the page's repaint at the new size: how many show the old page.
TEST(WindowBench, DISABLED_ResizeShowsTheOldFrame) {
    PageRun run(json{{"steps", json::array({normal_step()})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    ScreenProbe screen(run.env().at("DISPLAY"));
    ASSERT_TRUE(screen.ok());
    auto window = find_window(run.env(), "Skelvardune", true);
    ASSERT_TRUE(window);
    const unsigned long id = std::stoul(window->id, nullptr, 16);
    const std::string load = load_average();
    for (int i = 0; i < 5; ++i) {
        for (const char* title : {"Collapse to widget", "Expand"}) {
            const ResizeFrames frames = grab_resize(run, screen, id, title, 8);
            std::printf(
                "resize frames, %s (load %s): %d grabs at the new size up to 8 after the page's repaint "
                "(%.0f ms), %d of them the old page (last %.0f ms after the click)\n",
                title, load.c_str(), frames.grabs, frames.repaint_ms, frames.old_frames, frames.last_old_ms);
        }
    }
}

}  // namespace
}  // namespace skd::test
