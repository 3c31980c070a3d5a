// Input to pixels in the real window: a click on a tab, a wheel step and an
// arrow key injected through the X server while the native side sends lists
// of growing size every two seconds, and the time until the screen shows the
// answer, beside the page's own time per list update. Printed for
// scripts/bench.sh; disabled in the test suite (it measures, it does not judge).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/shell/bench_figures.h"
#include "integration/shell/page_harness.h"
#include "integration/shell/screen_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

std::vector<int> env_numbers(const char* name, const std::string& fallback) {
    const char* text = std::getenv(name);
    std::istringstream in(text ? text : fallback);
    std::vector<int> numbers;
    for (int n = 0; in >> n;) numbers.push_back(n);
    return numbers;
}

void print_figures(const std::string& what, const std::vector<double>& ms, int missed = 0) {
    std::printf("%s (%zu): p50 %.0f ms, p95 %.0f ms, max %.0f ms%s\n", what.c_str(), ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0),
                missed ? (", " + std::to_string(missed) + " without a change in 2 s").c_str() : "");
}

// Where the page shows an element starting with `text`, in screen coordinates.
std::optional<ScreenRegion> find_on_screen(PageRun& run, const XWindow& window, const std::string& text) {
    run.send("find " + text);
    auto found = run.next("found");
    if (!found || field(found, "rect").is_null()) return std::nullopt;
    auto rect = field(found, "rect").get<std::vector<double>>();
    return ScreenRegion{window.x + static_cast<int>(rect[0]), window.y + static_cast<int>(rect[1]),
                        static_cast<int>(rect[2]), static_cast<int>(rect[3])};
}

int centre_x(const ScreenRegion& r) { return r.x + r.width / 2; }
int centre_y(const ScreenRegion& r) { return r.y + r.height / 2; }

struct Bench {
    PageRun& run;
    ScreenProbe& screen;
    ScreenRegion tabs;   // both tab buttons
    ScreenRegion conns;  // the connections tab
    ScreenRegion dns;    // the DNS tab
    ScreenRegion rows;   // the list's rows under its head
    ScreenRegion live;   // the list head's "LIVE"
    int samples;
    std::mt19937 random{26};

    // A pause of random length within one update period, so inputs fall on
    // every phase of the updates.
    void random_phase() { std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2000)); }

    std::vector<double> measure(const std::function<void(int)>& prepare,
                                const std::function<void(int)>& inject, const ScreenRegion& region,
                                int& missed) {
        std::vector<double> times;
        for (int k = 0; k < samples; ++k) {
            prepare(k);
            random_phase();
            double ms = screen.time_to_change(
                region, [&] { inject(k); }, std::chrono::seconds(2));
            if (ms < 0)
                ++missed;
            else
                times.push_back(ms);
        }
        return times;
    }

    void show_connections() {
        screen.click(centre_x(conns), centre_y(conns));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    void phase(const std::string& name, int size, const std::string& pattern) {
        run.send("feed " + std::to_string(size) + " " + std::to_string(size) + " " + pattern);
        run.next("feeding");
        // Two updates in, so the lists are whole and the page has settled on them.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        run.send("busy");
        run.next("busy");
        const long memory_before = web_process_kib(run.app->pid());

        int missed = 0;
        auto tab = measure(
            [&](int k) {
                const auto& t = k % 2 ? conns : dns;
                screen.move(centre_x(t), centre_y(t));
            },
            [&](int k) {
                const auto& t = k % 2 ? conns : dns;
                screen.click(centre_x(t), centre_y(t));
            },
            tabs, missed);
        print_figures(name + ", tab click to pixels", tab, missed);
        if (size >= 500) {
            show_connections();
            screen.move(centre_x(rows), centre_y(rows));
            missed = 0;
            auto wheel = measure([](int) {}, [&](int) { screen.wheel(true); }, rows, missed);
            print_figures(name + ", wheel step to pixels", wheel, missed);
            // An arrow key scrolls the box last pressed in: the list's head.
            screen.click(centre_x(live), centre_y(live));
            missed = 0;
            auto key = measure([](int) {}, [&](int) { screen.key("Down"); }, rows, missed);
            print_figures(name + ", arrow key to pixels", key, missed);
        }
        run.send("busy");
        auto busy = run.next("busy");
        // Per list: the page's script in all, its longest task, and its first task.
        const std::pair<const char*, int> figures[] = {
            {"page busy (script in all)", 3}, {"longest task", 4}, {"first task", 1}};
        std::vector<double> parsing;
        for (const char* event : {"connections-updated", "dns-updated"}) {
            for (const auto& [what, column] : figures) {
                std::vector<double> ms;
                for (const auto& update : field(busy, "updates"))
                    if (update.at(0) == event) ms.push_back(update.at(column).get<double>());
                print_figures(name + ", " + what + " per " +
                                  (std::string(event) == "dns-updated" ? "DNS" : "connections") + " update",
                              ms);
            }
        }
        for (const auto& update : field(busy, "updates")) parsing.push_back(update.at(2).get<double>());
        print_figures(name + ", of a list update's time in JSON.parse", parsing);
        std::printf("%s, web process memory: %ld -> %ld MiB\n", name.c_str(), memory_before / 1024,
                    web_process_kib(run.app->pid()) / 1024);
        std::fflush(stdout);
    }
};

// SKD_BENCH_SIZES (default "0 500 2000 5000") connections and as many DNS
// entries; SKD_BENCH_SAMPLES (default 25) inputs of each kind per size and pattern;
// SKD_BENCH_PATTERNS (default "realistic every") the change patterns.
TEST(PageBench, DISABLED_InputToPixels) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = wait_main_window(run.env());
    ASSERT_TRUE(window);
    ScreenProbe screen(run.env().at("DISPLAY"));
    ASSERT_TRUE(screen.ok());
    auto conns = find_on_screen(run, *window, "\xE2\xAC\xA1 CONNECTIONS");
    auto dns = find_on_screen(run, *window, "\xE2\x97\x88 DNS");
    auto live = find_on_screen(run, *window, "LIVE");
    ASSERT_TRUE(conns && dns && live);
    const int head_bottom = live->y + live->height + 8;
    const int left = std::min(conns->x, dns->x);
    Bench bench{
        run,
        screen,
        {left, conns->y, std::max(conns->x + conns->width, dns->x + dns->width) - left, conns->height},
        *conns,
        *dns,
        {window->x, head_bottom, window->width, window->y + window->height - 60 - head_bottom},
        *live,
        std::max(5, env_numbers("SKD_BENCH_SAMPLES", "25").front())};

    for (int size : env_numbers("SKD_BENCH_SIZES", "0 500 2000 5000")) {
        const char* patterns = std::getenv("SKD_BENCH_PATTERNS");
        std::istringstream pattern_list(patterns ? patterns : "realistic every");
        for (std::string pattern; pattern_list >> pattern;) {
            bench.phase(std::to_string(size) + " connections + DNS entries, " + pattern + " changes", size,
                        pattern);
            if (size == 0) break;
        }
    }

    // Scrolling one step a frame while the realistic lists arrive every two seconds.
    const int largest = env_numbers("SKD_BENCH_SIZES", "0 500 2000 5000").back();
    run.send("feed 0 0 stop");
    run.next("feeding");
    bench.show_connections();
    run.send("bench-scroll " + std::to_string(largest) + " 20 realistic");
    auto scroll = run.next("bench-scroll");
    ASSERT_TRUE(scroll);
    std::printf(
        "%d connections, realistic changes: frames per second while scrolling during updates %.0f, "
        "longest frame gap %.0f ms\n",
        largest, field(scroll, "fps").get<double>(), field(scroll, "longestGap").get<double>());
}

// Memory of both processes while the native side sends 5,000 connections and
// 5,000 DNS entries every two seconds, realistic changes, the window shown:
// every minute for SKD_BENCH_MINUTES (default 15).
TEST(PageBench, DISABLED_MemoryWhileFed) {
    const int minutes = std::max(1, env_numbers("SKD_BENCH_MINUTES", "15").front());
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    run.send("feed 5000 5000 realistic");
    ASSERT_TRUE(run.next("feeding"));
    for (int minute = 0; minute <= minutes; ++minute) {
        if (minute > 0) std::this_thread::sleep_for(std::chrono::minutes(1));
        std::printf("memory after %d min of lists (load %s): web process %ld MiB, program %ld MiB\n", minute,
                    load_average().c_str(), web_process_kib(run.app->pid()) / 1024,
                    resident_kib(run.app->pid()) / 1024);
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace skd::test
