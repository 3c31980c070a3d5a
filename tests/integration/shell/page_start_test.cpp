// How the window first appears, start after start, without a compositing
// window manager (Xvfb has none), where X shows a window the moment it is
// mapped: grabbed every 10 ms from its map until the page shows, each grab is
// either the theme's background alone or the page as it then stays, never
// black and never a page still missing its typeface or logo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "integration/shell/page_harness.h"
#include "integration/shell/probe_app.h"
#include "integration/shell/screen_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;
constexpr auto kGrabEvery = 10ms;
constexpr int kStarts = 10;

// One colour over the whole window.
bool uniform(const WindowShot& shot) {
    for (std::uint32_t p : shot.pixels)
        if (!same_colour(p, shot.pixels.front())) return false;
    return !shot.pixels.empty();
}

bool black(const WindowShot& shot) {
    std::size_t dark = 0;
    for (std::uint32_t p : shot.pixels) dark += p == 0;
    return dark * 2 >= shot.pixels.size();
}

// Pixels that differ from the final page outside bands of at most three
// rows: the scan line sweeping down is such a band, a page laid out in
// another typeface or without its logo is not.
std::size_t unlike(const WindowShot& shot, const WindowShot& page) {
    if (shot.width != page.width || shot.height != page.height) return shot.pixels.size();
    std::vector<std::size_t> per_row(static_cast<std::size_t>(shot.height), 0);
    for (std::size_t i = 0; i < shot.pixels.size(); ++i)
        per_row[i / static_cast<std::size_t>(shot.width)] += !same_colour(shot.pixels[i], page.pixels[i]);
    std::size_t total = 0;
    for (std::size_t row = 0; row < per_row.size();) {
        std::size_t end = row;
        std::size_t band = 0;
        while (end < per_row.size() && per_row[end] > 0) band += per_row[end++];
        if (end - row > 3) total += band;
        row = end == row ? row + 1 : end;
    }
    return total;
}

TEST(PageStart, WindowShowsTheBackgroundOrThePageNeverBlackOrHalfDrawn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the chart paints frames late; the release run judges the frames";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "under AddressSanitizer the chart paints frames late; the release run judges the frames";
#endif
#endif
    // The page only: the fallback that shows a slow page as it is stays out of reach.
    ::setenv("SKD_FIRST_FRAME_FALLBACK_MS", "600000", 1);
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        PageRun run(json{
            {"steps", json::array({json{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "IN"}}})}});
        ASSERT_EQ(run.session.failure(), "");
        ScreenProbe screen(run.env().at("DISPLAY"));
        ASSERT_TRUE(screen.ok());
        unsigned long window = 0;
        ASSERT_TRUE(
            wait_until([&] { return (window = screen.viewable_top_level("Skelvardune")) != 0; }, kDeadline))
            << run.stderr_text();

        // From the map until the page has shown for ten grabs in a row.
        std::vector<WindowShot> shots;
        bool ready = false;
        int page_grabs = 0;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (auto due = std::chrono::steady_clock::now(); page_grabs < 10 && due < end; due += kGrabEvery) {
            std::this_thread::sleep_until(due);  // the grabs' pace, not a wait for the page
            WindowShot shot = screen.shot(window);
            if (shot.pixels.empty()) continue;
            for (const json& line : ready ? std::vector<json>{} : read_reports(run.report))
                ready = ready || field(line, "kind") == "ready";
            page_grabs = ready && !uniform(shot) ? page_grabs + 1 : 0;
            shots.push_back(std::move(shot));
        }
        ASSERT_EQ(page_grabs, 10) << run.stderr_text();
        const WindowShot& page = shots.back();
        int covered = 0;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const WindowShot& shot = shots[i];
            if (black(shot)) {
                keep_shot(shot, "start-black");
                ADD_FAILURE() << "grab " << i << " of " << shots.size() << " is black";
                break;
            }
            if (uniform(shot)) {
                ++covered;
                continue;
            }
            if (const std::size_t differ = unlike(shot, page); differ > 1200) {
                keep_shot(shot, "start-partial");
                keep_shot(page, "start-page");
                ADD_FAILURE() << "grab " << i << " of " << shots.size()
                              << " is neither the background nor the page (" << differ << " pixels differ)";
                break;
            }
        }
        std::printf("start %d: %zu grabs from the map, %d of the background alone\n", start, shots.size(),
                    covered);
    }
    ::unsetenv("SKD_FIRST_FRAME_FALLBACK_MS");
}

}  // namespace
}  // namespace skd::test
