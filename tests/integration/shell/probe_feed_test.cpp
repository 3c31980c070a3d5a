// The benchmarks' list feed in the real window: while a probe sends lists they
// are the only lists the page gets, so a list of thousands keeps its rows and
// its scroll position from one update to the next. The program's own publisher
// used to replace them with the machine's (empty) lists every cycle: the list
// jumped back to the top and a wheel step in between had nothing to scroll.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "integration/shell/child_process.h"
#include "integration/shell/page_harness.h"
#include "integration/shell/screen_probe.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ProbeFeed, ListsKeepTheirRowsAndScrollPositionFromUpdateToUpdate) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = wait_main_window(run.env());
    ASSERT_TRUE(window);
    ScreenProbe screen(run.env().at("DISPLAY"));
    ASSERT_TRUE(screen.ok());

    // Counts the head showed after each list, and the scroll position now.
    std::vector<std::string> shown;
    double scroll_top = 0;
    auto poll = [&] {
        run.send("list-state");
        auto state = run.next("list-state");
        if (!state) return;
        for (const auto& count : field(state, "shown"))
            shown.push_back(count.is_string() ? count.get<std::string>() : "");
        scroll_top = field(state, "scrollTop").is_number() ? field(state, "scrollTop").get<double>() : 0;
    };

    run.send("feed 2000 2000 realistic");
    ASSERT_TRUE(run.next("feeding"));
    ASSERT_TRUE(wait_until(
        [&] {
            poll();
            return !shown.empty() && shown.back() == "2000";
        },
        30s));

    // Wheel steps over the middle of the window, where the rows are.
    screen.move(window->x + window->width / 2, window->y + window->height * 3 / 4);
    ASSERT_TRUE(wait_until(
        [&] {
            screen.wheel(true);
            poll();
            return scroll_top > 0;
        },
        30s));

    // Three more lists arrive: each shows all its rows, and the list stays where it was scrolled to.
    shown.clear();
    ASSERT_TRUE(wait_until(
        [&] {
            poll();
            return shown.size() >= 3;
        },
        30s));
    EXPECT_EQ(shown, std::vector<std::string>(shown.size(), "2000"));
    EXPECT_GT(scroll_top, 0);
}

}  // namespace
}  // namespace skd::test
