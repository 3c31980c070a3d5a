// Figures of the real page in the real web view, printed for scripts/bench.sh,
// which runs these with --gtest_also_run_disabled_tests. Disabled in the test
// suite: they measure, they do not judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/shell/bench_figures.h"
#include "integration/shell/page_harness.h"

namespace skd::test {
namespace {

using nlohmann::json;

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
    std::printf("start to first frame with its counters: %.0f ms\n",
                field(ready, "at").get<double>() - run.started_ms);

    run.send("bench-bandwidth 120");
    auto bench = run.next("bench-bandwidth");
    ASSERT_TRUE(bench);
    auto durations = field(bench, "durations").get<std::vector<double>>();
    auto renders = field(bench, "renders").get<std::vector<double>>();
    std::printf(
        "page time per bandwidth event, render only (real web view, %zu events): median %.2f ms, p95 %.2f "
        "ms\n",
        renders.size(), percentile(renders, 0.5), percentile(renders, 0.95));
    std::printf("page time per bandwidth event to the end of the chart redraw: median %.2f ms, p95 %.2f ms\n",
                percentile(durations, 0.5), percentile(durations, 0.95));
}

struct ListFigures {
    std::vector<double> connections, dns, connections_parse, dns_parse;
};

ListFigures run_rounds(PageRun& run, int rounds, int first, const std::string& mode = "") {
    ListFigures figures;
    run.send("bench-lists 5000 " + std::to_string(rounds) + " " + std::to_string(first) + " " + mode);
    std::optional<json> bench;
    wait_until([&] { return (bench = run.next("bench-lists")).has_value(); }, std::chrono::minutes(30));
    if (!bench) return figures;
    figures.connections = field(bench, "connections").get<std::vector<double>>();
    figures.dns = field(bench, "dns").get<std::vector<double>>();
    figures.connections_parse = field(bench, "connectionsParse").get<std::vector<double>>();
    figures.dns_parse = field(bench, "dnsParse").get<std::vector<double>>();
    return figures;
}

void print_updates(const char* what, const std::vector<double>& durations) {
    std::printf("%s (%zu updates): median %.1f ms, p95 %.1f ms, longest %.1f ms\n", what, durations.size(),
                percentile(durations, 0.5), percentile(durations, 0.95), percentile(durations, 1.0));
}

// 5,000 connections and 5,000 DNS entries replaced through the real event path.
// The native side sends them every two seconds; here they follow each other as
// soon as the page is done with the last, so SKD_BENCH_ROUNDS rounds (default
// 300) stand for ten minutes of updates. Then the list is scrolled while
// updates arrive at the native pace, and the DNS tab is measured while shown.
TEST(PageBench, DISABLED_FiveThousandRowsReplaced) {
    const char* env_rounds = std::getenv("SKD_BENCH_ROUNDS");
    const int rounds = std::max(50, env_rounds ? std::atoi(env_rounds) : 300);
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();

    ListFigures raw = run_rounds(run, 20, 0, "raw");
    print_updates("list update with the lists' text as written, not ASCII (real web view), connections",
                  raw.connections);
    print_updates("list update, not ASCII: of which JSON.parse (fields read, rows drawn)",
                  raw.connections_parse);

    std::vector<long> memory = {web_process_kib(run.app->pid())};
    std::vector<long> app_memory = {resident_kib(run.app->pid())};
    ListFigures all;
    for (int done = 0; done < rounds; done += 50) {
        ListFigures block = run_rounds(run, 50, 1000 + done);
        ASSERT_FALSE(block.connections.empty());
        all.connections.insert(all.connections.end(), block.connections.begin(), block.connections.end());
        all.dns.insert(all.dns.end(), block.dns.begin(), block.dns.end());
        all.connections_parse.insert(all.connections_parse.end(), block.connections_parse.begin(),
                                     block.connections_parse.end());
        memory.push_back(web_process_kib(run.app->pid()));
        app_memory.push_back(resident_kib(run.app->pid()));
    }
    print_updates("list update, 5,000 connections (real web view)", all.connections);
    print_updates("list update, 5,000 connections: of which JSON.parse (fields read, rows drawn)",
                  all.connections_parse);
    print_updates("list update, 5,000 DNS entries, DNS tab not shown (real web view)", all.dns);
    auto mib_list = [](const std::vector<long>& kib) {
        std::string text;
        for (long k : kib) text += (text.empty() ? "" : ", ") + std::to_string(k / 1024);
        return text;
    };
    std::printf("web process memory every 50 rounds (MiB): %s\n", mib_list(memory).c_str());
    std::printf("application process memory every 50 rounds (MiB): %s\n", mib_list(app_memory).c_str());

    run.send("bench-scroll 5000 20");
    auto scroll = run.next("bench-scroll");
    ASSERT_TRUE(scroll);
    std::printf(
        "frames per second while scrolling the list, updates every 2 s: %.0f, longest frame gap %.0f ms%s\n",
        field(scroll, "fps").get<double>(), field(scroll, "longestGap").get<double>(),
        field(scroll, "scrolled") == true ? "" : " (no scrolling box found)");

    run.send("press \xE2\x97\x88 DNS");
    ASSERT_TRUE(run.next("pressed"));
    ListFigures shown = run_rounds(run, 30, 5000);
    print_updates("list update, 5,000 DNS entries, DNS tab shown (real web view)", shown.dns);
    print_updates("list update, 5,000 connections, DNS tab shown (real web view)", shown.connections);
}

// Where a 5,000-row update's and a tab switch's time goes, part by part (see
// "bench-profile" in the harness), with the realistic and the every-row pattern.
TEST(PageBench, DISABLED_WhereTheTimeGoes) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    // Both lists whole once, so the DNS tab shows 5,000 rows.
    run_rounds(run, 2, 0);
    const char* parts[] = {"script (list read, render, commit)",
                           "style and layout after it",
                           "next frame's callbacks",
                           "frame to frame (painting)",
                           "of the script: JSON.parse",
                           "of the script: layout forced by its size reads"};
    for (const char* pattern : {"realistic", "every"}) {
        run.send(std::string("bench-profile 5000 30 ") + pattern);
        std::optional<json> profile;
        wait_until([&] { return (profile = run.next("bench-profile")).has_value(); },
                   std::chrono::minutes(10));
        ASSERT_TRUE(profile);
        for (const char* what : {"updates", "tabs"}) {
            for (std::size_t part = 0; part < std::size(parts); ++part) {
                std::vector<double> ms;
                for (const auto& times : (*profile)[what]) ms.push_back(times[part].get<double>());
                std::printf("profile, %s changes, %s: %s p50 %.1f ms, p95 %.1f ms\n", pattern,
                            std::string(what) == "updates" ? "connections update" : "tab switch", parts[part],
                            percentile(ms, 0.5), percentile(ms, 0.95));
            }
        }
    }
}

}  // namespace
}  // namespace skd::test
