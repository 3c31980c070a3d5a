// The real page in the real window under Xvfb, as a desktop user meets it: the
// page comes back, live, after its renderer is ended by its PID; the pointer's
// menu button opens no browser menu; the browser's navigation keys change
// nothing; on the software rasterizer the view composites nothing through GL and
// the endless decorations ask for fewer frames; and the window maps only with its
// first frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;
constexpr const char* kWebProcess = "WebKitWebProces";

std::set<std::string> shown_top_levels(const Env& env) {
    std::set<std::string> ids;
    for (const XWindow& w : list_windows(env))
        if (w.top_level && w.width > 8 && w.height > 8 && is_viewable(env, w.id)) ids.insert(w.id);
    return ids;
}

json seen(PageRun& run) {
    run.send("seen");
    auto report = run.next("seen");
    return report ? *report : json::object();
}

// The clock of the title bar moves on: the page runs, not only shows.
bool clock_moves(PageRun& run) {
    const json first = seen(run);
    if (!first.contains("clock") || field(first, "clock").is_null()) return false;
    return wait_until([&] { return field(seen(run), "clock") != field(first, "clock"); }, kDeadline);
}

TEST(PageRenderer, EndedRendererBringsThePageBackLive) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    run.send("view");
    auto view = run.next("view");
    ASSERT_TRUE(view);
    // Xvfb offers Mesa's software rasterizer only: no GL compositing, and no
    // smooth scrolling (each of its frames would be a full repaint).
    EXPECT_EQ(field(view, "compositing"), "never");
    EXPECT_EQ(field(view, "smoothScrolling"), false);

    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE("end " + std::to_string(end));
        auto renderer = child_named(run.app->pid(), kWebProcess);
        ASSERT_TRUE(renderer);
        const double before = field(seen(run), "origin").get<double>();
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(*renderer, SIGKILL), 0);
        auto ready = run.next("ready");
        ASSERT_TRUE(ready) << run.stderr_text();
        std::printf(
            "renderer ended to page drawn again: %.0f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ended).count());
        EXPECT_GT(field(seen(run), "origin").get<double>(), before);
        EXPECT_NE(child_named(run.app->pid(), kWebProcess), renderer);
        EXPECT_TRUE(clock_moves(run));
    }
    EXPECT_NE(run.stderr_text().find("the page's renderer crashed; loading the page again"),
              std::string::npos)
        << run.stderr_text();
    EXPECT_TRUE(run.app->running());
}

// Live data in the page: its clock ticks, the IN counter moves with the
// captured traffic and the connection list shows rows.
bool live_since(PageRun& run, const json& before, std::chrono::milliseconds deadline) {
    return wait_until(
        [&] {
            const json now = seen(run);
            const json listed = field(now, "listed");
            return field(now, "clock") != field(before, "clock") &&
                   field(field(now, "stats"), "IN") != field(field(before, "stats"), "IN") &&
                   listed.is_string() && std::atoi(listed.get<std::string>().c_str()) >= 2;
        },
        deadline);
}

// The renderer ended on purpose while a capture runs: the page that comes
// back shows live data within two seconds, not a frozen or empty view.
TEST(PageRenderer, EndedRendererComesBackWithLiveData) {
    LoopbackTraffic traffic;
    PageRun run(json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}, {"skd-adapter", "lo"}}},
                                             {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    // Long lists every two seconds, as a busy desktop's: a renderer ends while
    // some are still on their way to its page.
    run.send("feed 3000 3000");
    ASSERT_TRUE(run.next("feeding"));
    ASSERT_TRUE(live_since(run, seen(run), kDeadline)) << seen(run).dump() << run.stderr_text();

    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE("end " + std::to_string(end));
        auto renderer = child_named(run.app->pid(), kWebProcess);
        ASSERT_TRUE(renderer);
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(*renderer, SIGKILL), 0);
        ASSERT_TRUE(run.next("ready")) << run.stderr_text();
        const auto back = std::chrono::steady_clock::now();
        const json first = seen(run);
        const bool live = live_since(run, first, 2s);
        const auto ms = [](auto span) { return std::chrono::duration<double, std::milli>(span).count(); };
        std::printf("renderer ended to page back: %.0f ms; page back to live data: %.0f ms%s\n",
                    ms(back - ended), ms(std::chrono::steady_clock::now() - back), live ? "" : " (not live)");
        EXPECT_TRUE(live) << first.dump() << "\n" << seen(run).dump();
    }
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

TEST(PageRenderer, MenuButtonAndBrowserKeysLeaveThePageAsItIs) {
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "IN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = run.window_of_size({580, 700});
    ASSERT_TRUE(window);
    // A history entry to go back to: the page loaded once more over the first.
    auto renderer = child_named(run.app->pid(), kWebProcess);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(kill(*renderer, SIGKILL), 0);
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();

    const json start = seen(run);
    const std::set<std::string> windows = shown_top_levels(run.env());
    run.send("find IN");
    auto counters = run.next("found");
    ASSERT_TRUE(counters && field(counters, "rect").is_array());
    const json rect = field(counters, "rect");
    const int x = window->x + static_cast<int>(rect.at(0).get<double>() + rect.at(2).get<double>() / 2);
    const int y = window->y + static_cast<int>(rect.at(1).get<double>() + rect.at(3).get<double>() / 2);
    // The menu button, then the pointer's back and forward buttons.
    for (const char* button : {"3", "8", "9"})
        xdotool(run.env(), {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", button});
    // Keys go where the pointer is; the last one, which the page takes, says the others were handled.
    xdotool(run.env(), {"key", "--delay", "50", "alt+Left", "BackSpace", "F5", "ctrl+r", "ctrl+shift+r",
                        "alt+Right", "alt+Home", "XF86Back", "XF86Reload", "x"});
    ASSERT_TRUE(wait_until(
        [&] {
            const json now = seen(run);
            return now.contains("keys") && !field(now, "keys").empty() && field(now, "keys").back() == "x";
        },
        kDeadline));
    const json after = seen(run);
    EXPECT_EQ(field(after, "origin"), field(start, "origin")) << "the page was loaded again";
    EXPECT_GE(field(after, "contextmenus").get<int>(), 1) << "the right click did not reach the page";
    EXPECT_EQ(shown_top_levels(run.env()), windows) << "a window opened";
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

// The start-up milestones the program wrote, in order.
std::vector<std::string> milestones(const std::string& err) {
    std::vector<std::string> names;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tag, at, name;
        if (fields >> tag >> at && tag == "startup-trace" && std::getline(fields >> std::ws, name))
            names.push_back(name);
    }
    return names;
}

// The window is mapped only once the page's frame is in its document, and made
// opaque once that frame has been painted, not by the fallback.
TEST(PageRenderer, WindowMapsWithItsFirstFrame) {
    ::setenv("SKD_STARTUP_TRACE", "1", 1);
    // The fallback shows the window after 3 s; a loaded machine may need longer.
    ::setenv("SKD_FIRST_FRAME_FALLBACK_MS", "600000", 1);
    PageRun run(json{{"steps", json::array({json{{"readyMarker", "IN"}}})}});
    ::unsetenv("SKD_STARTUP_TRACE");
    ::unsetenv("SKD_FIRST_FRAME_FALLBACK_MS");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    std::vector<std::string> names;
    ASSERT_TRUE(wait_until(
        [&] {
            names = milestones(run.stderr_text());
            return std::find(names.begin(), names.end(), "first frame painted") != names.end();
        },
        kDeadline))
        << run.stderr_text();
    const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    ASSERT_NE(at("window mapped"), names.end()) << run.stderr_text();
    EXPECT_LT(at("first frame in the document"), at("window mapped")) << run.stderr_text();
    EXPECT_LT(at("window mapped"), at("first frame painted")) << run.stderr_text();
    EXPECT_EQ(at("first frame fallback"), names.end()) << run.stderr_text();
    EXPECT_FALSE(shown_top_levels(run.env()).empty());
}

// Xvfb's GL is Mesa's software rasterizer: the scan line and every pulsing dot of
// the main view and of the widget run at the decorations' lower frame rate.
TEST(PageRenderer, DecorationsAskFewerFramesOnTheSoftwareRenderer) {
    PageRun run(json{{"steps", json::array({json{{"readyMarker", "IN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    // The decorations are the endless CSS animations; a transition (a row's
    // colour changing) ends by itself and is not one of them.
    const auto running = [&] {
        run.send("animations");
        auto report = run.next("animations");
        json decorations = json::array();
        for (const json& a : report ? report->value("running", json::array()) : json::array())
            if (a.value("type", "") == "CSSAnimation") decorations.push_back(a);
        return decorations;
    };
    const auto expect_lower_rate = [](const json& animations, const std::string& where) {
        std::multiset<std::string> names;
        for (const json& a : animations) {
            names.insert(a.value("name", ""));
            EXPECT_EQ(a.value("frameRate", json()), 15) << where << ": " << a.dump();
        }
        return names;
    };
    EXPECT_EQ(expect_lower_rate(running(), "main"),
              (std::multiset<std::string>{"pulse", "pulse", "scanDown"}));
    run.send("click Collapse to widget");
    ASSERT_TRUE(run.next("clicked"));
    json widget;
    ASSERT_TRUE(wait_until([&] { return (widget = running()).size() == 2; }, kDeadline)) << widget.dump();
    EXPECT_EQ(expect_lower_rate(widget, "widget"), (std::multiset<std::string>{"pulse", "pulse"}));
}

}  // namespace
}  // namespace skd::test
