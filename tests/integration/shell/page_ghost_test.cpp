// What the real window shows once content is gone: where a list was, after a
// tab switch or a closed overlay, the window's pixels are those of what shows
// now, exactly as before that content ever came. The page's translucent
// backgrounds must not let the old pixels through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "integration/shell/page_harness.h"
#include "integration/shell/screen_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;
// Ample for a repaint on a loaded machine; a ghost stays until its area is drawn again.
constexpr auto kRepaint = 20s;
constexpr const char* kThreatsTab = "\xE2\x9A\xA0 THREATS";
constexpr const char* kDnsTab = "\xE2\x97\x88 DNS";
constexpr const char* kConnectionsTab = "\xE2\xAC\xA1 CONNECTIONS";
constexpr const char* kClose = "\xE2\x9C\x95";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;  // window pixels
};

// The window's pixels once `wanted` holds for them, or the last grab when it
// did not within the deadline.
WindowShot shot_when(ScreenProbe& screen, unsigned long window,
                     const std::function<bool(const WindowShot&)>& wanted,
                     std::chrono::milliseconds deadline = kDeadline) {
    WindowShot last;
    wait_until(
        [&] {
            last = screen.shot(window);
            return !last.pixels.empty() && wanted(last);
        },
        deadline);
    return last;
}

// The window's pixels once two grabs in a row agree: the page has drawn what it shows.
WindowShot settled_shot(ScreenProbe& screen, unsigned long window) {
    WindowShot before;
    return shot_when(screen, window, [&](const WindowShot& now) {
        const bool same = now.pixels == before.pixels;
        before = now;
        return same;
    });
}

// Pixels of `box` whose colour differs between the shots.
int differing(const WindowShot& a, const WindowShot& b, const Box& box) {
    if (a.width != b.width || a.height != b.height) return box.width * box.height;
    int count = 0;
    for (int y = box.y; y < box.y + box.height && y < a.height; ++y)
        for (int x = box.x; x < box.x + box.width && x < a.width; ++x) {
            const auto i = static_cast<std::size_t>(y * a.width + x);
            count += !same_colour(a.pixels[i], b.pixels[i]);
        }
    return count;
}

// Pixels of `box` that differ between the shot taken before and the one after, both kept when any does.
int differing_kept(const WindowShot& before, const WindowShot& after, const Box& box,
                   const std::string& name) {
    const int count = differing(before, after, box);
    if (count > 0) {
        keep_shot(before, name + "-before");
        keep_shot(after, name + "-after");
    }
    return count;
}

double at(const json& rect, std::size_t i) {
    return rect.is_array() && rect.size() > i ? rect[i].get<double>() : 0;
}

// The tabs' content: from below the tab bar to above the footer, inside the border.
std::optional<Box> content_box(PageRun& run, const XWindow& window) {
    PageQueries page{run};
    auto tab = page.shows(kThreatsTab);
    run.send("find SKELVARDUNE");  // the footer's word, the last element showing it
    auto footer = run.next("found");
    if (!tab || !footer) return std::nullopt;
    const int top = static_cast<int>(at(field(tab, "rect"), 1) + at(field(tab, "rect"), 3)) + 2;
    const int bottom = static_cast<int>(at(field(footer, "rect"), 1)) - 10;
    if (bottom - top < 100) return std::nullopt;
    return Box{2, top, window.width - 4, bottom - top};
}

TEST(PageGhosts, ContentThatIsGoneLeavesNoPixelsBehind) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "IN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = run.window_of_size({580, 700});
    ASSERT_TRUE(window);
    const unsigned long id = std::stoul(window->id, nullptr, 16);
    ScreenProbe screen(run.env().at("DISPLAY"));
    ASSERT_TRUE(screen.ok());
    PageQueries page{run};
    // Still pixels: the scan line and the pulsing dots stopped.
    run.send("no-animations");
    ASSERT_TRUE(run.next("no-animations"));
    auto content = content_box(run, *window);
    ASSERT_TRUE(content);

    // The threat tab with no threats, before any list was shown.
    ASSERT_TRUE(page.press(kThreatsTab));
    ASSERT_TRUE(page.shows("ALL CLEAR"));
    const WindowShot clear = settled_shot(screen, id);

    // A full DNS log, then the threat tab again.
    run.send("emit-one dns-updated 60");
    ASSERT_TRUE(run.next("emitted-one"));
    ASSERT_TRUE(page.press(kDnsTab));
    ASSERT_TRUE(page.shows("h0.example.com"));
    const auto shows_rows = [&](const WindowShot& now) { return differing(clear, now, *content) > 1000; };
    ASSERT_TRUE(shows_rows(shot_when(screen, id, shows_rows))) << "the DNS log did not show";
    ASSERT_TRUE(page.press(kThreatsTab));
    ASSERT_TRUE(page.shows("ALL CLEAR"));
    // Drawn within moments; a ghost stays until something else repaints its area.
    const auto as_clear = [&](const WindowShot& now) { return differing(clear, now, *content) == 0; };
    EXPECT_EQ(differing_kept(clear, shot_when(screen, id, as_clear, kRepaint), *content, "ghost-threats"), 0)
        << "the DNS rows show behind ALL CLEAR";

    // A connection's details opened over the list, then closed.
    run.send("emit-one connections-updated 3");  // scores 0, 13, 26: no threat
    ASSERT_TRUE(run.next("emitted-one"));
    ASSERT_TRUE(page.press(kConnectionsTab));
    auto row = page.shows("proc0.exe");
    ASSERT_TRUE(row);
    const WindowShot list = settled_shot(screen, id);
    xdotool(
        run.env(),
        {"mousemove", "--sync", std::to_string(window->x + static_cast<int>(at(field(row, "rect"), 0)) + 10),
         std::to_string(window->y + static_cast<int>(at(field(row, "rect"), 1)) + 4), "click", "1"});
    ASSERT_TRUE(page.shows("IP ADDRESS"));
    const auto shows_details = [&](const WindowShot& now) { return differing(list, now, *content) > 1000; };
    ASSERT_TRUE(shows_details(shot_when(screen, id, shows_details))) << "the details did not show";
    // The pointer off the window, so no row is marked as under it.
    xdotool(run.env(), {"mousemove", "--sync", "1900", "1060"});
    ASSERT_TRUE(page.press(kClose));
    ASSERT_TRUE(page.gone("IP ADDRESS"));
    // Over the list's empty part and off again: the page forgets the row it
    // last saw under the pointer only when the pointer moves over it.
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(window->x + window->width / 2),
                        std::to_string(window->y + content->y + content->height - 20), "mousemove", "--sync",
                        "1900", "1060"});
    const auto as_list = [&](const WindowShot& now) { return differing(list, now, *content) == 0; };
    EXPECT_EQ(differing_kept(list, shot_when(screen, id, as_list, kRepaint), *content, "ghost-details"), 0)
        << "the details show behind the list";
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace skd::test
