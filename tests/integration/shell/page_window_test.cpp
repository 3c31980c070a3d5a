// The real page in the real window under Xvfb, with the real native side: the
// page harness (page_harness.h) seeds local storage, reports what the page
// shows, and clicks for the test. Screenshots are kept under
// build/<preset>/test-artifacts/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "integration/shell/desktop_session.h"
#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"
#include "integration/shell/probe_app.h"
#include "integration/shell/resize_frames.h"
#include "integration/shell/screen_probe.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;

struct DisplayMode {
    const char* id;
    Size size;
};
constexpr DisplayMode kDisplayModes[] = {
    {"compact", {460, 550}}, {"normal", {580, 700}}, {"expanded", {720, 800}}};

// The roles the checks below look at, as the theme table gives them.
struct ThemeRoles {
    const char* key;
    const char* bg;
    const char* primary;
    const char* accent;
    const char* text_dim;
    const char* border;
};
constexpr ThemeRoles kThemes[] = {
    {"ironman", "radial-gradient(ellipse at 25% 15%, rgba(0,30,60,0.95) 0%, rgba(3,3,12,0.98) 70%)",
     "#00dcff", "#ff3366", "rgba(0,220,255,0.45)", "rgba(0,220,255,0.18)"},
    {"stealth", "radial-gradient(ellipse at 50% 50%, rgba(18,18,18,1) 0%, rgba(8,8,8,1) 70%)", "#888888",
     "#cc4444", "rgba(255,255,255,0.38)", "rgba(255,255,255,0.12)"},
    {"cyberpunk", "radial-gradient(ellipse at 20% 80%, rgba(30,0,50,0.95) 0%, rgba(5,0,10,0.98) 70%)",
     "#ff00ff", "#00ffaa", "rgba(255,0,255,0.45)", "rgba(255,0,255,0.2)"},
    {"light", "linear-gradient(180deg, #f0f4f8 0%, #e2e8f0 100%)", "#0066cc", "#cc3366", "rgba(0,0,0,0.45)",
     "rgba(0,0,0,0.15)"},
    {"matrix", "radial-gradient(ellipse at 50% 30%, rgba(0,15,0,0.98) 0%, rgba(0,3,0,1) 70%)", "#00ff41",
     "#00cc33", "rgba(0,255,65,0.4)", "rgba(0,255,65,0.15)"},
};

json step_of(const ThemeRoles& theme, const DisplayMode& mode, const std::string& adapter = "") {
    json storage = {{"skd-theme", theme.key}, {"skd-display", mode.id}};
    if (!adapter.empty()) storage["skd-adapter"] = adapter;
    json expect = json::array({
        {{"marker", ":root-view"}, {"prop", "backgroundImage"}, {"value", theme.bg}},
        {{"marker", ":root-view"}, {"prop", "borderTopColor"}, {"value", theme.border}},
        {{"marker", "MIRTHWELL"}, {"prop", "color"}, {"value", theme.primary}},
        {{"marker", "IN"}, {"prop", "color"}, {"value", theme.text_dim}},
    });
    return {{"storage", storage}, {"expect", expect}};
}

std::string geometry(const Env& env) {
    auto window = find_window(env, "Skelvardune", true);
    return window ? std::to_string(window->width) + "x" + std::to_string(window->height) : "no window";
}

void expect_styles(const json& styles, const std::string& where) {
    for (const json& s : styles) {
        EXPECT_FALSE(field(s, "actual").is_null()) << where << ": nothing shows " << field(s, "marker");
        EXPECT_EQ(field(s, "actual"), field(s, "expected"))
            << where << ": " << field(s, "marker") << " " << field(s, "prop");
    }
}

// Every theme in every display mode: the window takes the mode's size, the
// roles reach the right places, and nothing is logged as an error or refused.
TEST(PageWindow, EveryThemeInEveryDisplayMode) {
    // No connections, so no threats: a change in their number would flash the
    // root view's border over the colour checked here.
    std::optional<PrivateNetwork> network;
    if (geteuid() == 0) network.emplace();
    json steps = json::array();
    for (const ThemeRoles& theme : kThemes)
        for (const DisplayMode& mode : kDisplayModes) steps.push_back(step_of(theme, mode));
    PageRun run(json{{"steps", steps}});
    ASSERT_EQ(run.session.failure(), "");

    int step = 0;
    for (const ThemeRoles& theme : kThemes) {
        for (const DisplayMode& mode : kDisplayModes) {
            const std::string name = std::string(theme.key) + "-" + mode.id;
            auto ready = run.next("ready");
            ASSERT_TRUE(ready) << name << "\n" << run.stderr_text();
            EXPECT_EQ(field(ready, "step"), step);
            auto window = run.window_of_size(mode.size);
            ASSERT_TRUE(window) << name << ": " << geometry(run.env());
            run.send("styles");
            auto styles = run.next("styles");
            ASSERT_TRUE(styles) << name;
            expect_styles(field(styles, "styles"), name);
            run.screenshot("window-" + name);
            run.send("next");
            ++step;
        }
    }
    EXPECT_TRUE(run.next("finished"));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

// Screenshots of the three tabs holding 300 connections in every theme and
// display mode, animations stopped and the clock held, for telling two builds'
// looks apart (frontend/bench/screens.mjs compares two folders of them, below
// the title bar, whose clock differs from run to run). Disabled in the suite:
// it records, it does not judge; run with --gtest_also_run_disabled_tests.
TEST(PageWindow, DISABLED_RowsInEveryThemeAndMode) {
    json steps = json::array();
    for (const ThemeRoles& theme : kThemes) {
        for (const DisplayMode& mode : kDisplayModes) {
            json step = {{"storage", {{"skd-theme", theme.key}, {"skd-display", mode.id}}}};
            step["expect"] = json::array(
                {{{"marker", ":root-view"}, {"prop", "borderTopColor"}, {"value", theme.border}}});
            steps.push_back(step);
        }
    }
    PageRun run(json{{"steps", steps}});
    ASSERT_EQ(run.session.failure(), "");
    for (const ThemeRoles& theme : kThemes) {
        for (const DisplayMode& mode : kDisplayModes) {
            const std::string name = std::string("rows-") + theme.key + "-" + mode.id;
            ASSERT_TRUE(run.next("ready")) << name;
            ASSERT_TRUE(run.window_of_size(mode.size)) << name;
            run.send("emit-lists 1 300");
            ASSERT_TRUE(run.next("emitted"));
            run.send("quiet clock");
            ASSERT_TRUE(run.next("quiet"));
            run.send("no-animations");
            ASSERT_TRUE(run.next("no-animations"));
            // The threats' flash over: the frame's border in its own colour again.
            EXPECT_TRUE(wait_until(
                [&] {
                    run.send("styles");
                    auto styles = run.next("styles");
                    return styles && field(field(styles, "styles")[0], "actual") ==
                                         field(field(styles, "styles")[0], "expected");
                },
                kDeadline));
            for (const auto& [label, tab] :
                 {std::pair{"\xE2\xAC\xA1 CONNECTIONS", "connections"},
                  std::pair{"\xE2\x9A\xA0 THREATS", "threats"}, std::pair{"\xE2\x97\x88 DNS", "dns"}}) {
                run.send(std::string("press ") + label);
                ASSERT_TRUE(run.next("pressed")) << label;
                run.screenshot(name + "-" + tab);
            }
            run.send("next");
        }
    }
    EXPECT_TRUE(run.next("finished"));
}

double distance(const json& rgba, const char* hex) {
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(hex, "#%02x%02x%02x", &r, &g, &b);
    return std::hypot(rgba.at(0).get<double>() - r, rgba.at(1).get<double>() - g,
                      rgba.at(2).get<double>() - b);
}

// The chart shows its idle text while every sample is zero and draws both
// series once the capture the page started sees traffic; the widget mode
// shrinks the real window to 200 x 290 and the way back restores it.
TEST(PageWindow, ChartFollowsTheCaptureAndTheWidgetResizesTheWindow) {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace and the page's capture in it need root";
    PrivateNetwork network;
    ASSERT_TRUE(network.entered());
    const ThemeRoles& theme = kThemes[0];
    PageRun run(json{{"steps", json::array({step_of(theme, kDisplayModes[1], "lo")})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = run.window_of_size({580, 700});
    ASSERT_TRUE(window) << geometry(run.env());
    // Nothing has crossed this namespace's loopback yet: every sample is zero.
    json chart;
    auto chart_shows = [&](const std::function<bool(const json&)>& wanted) {
        return wait_until(
            [&] {
                run.send("chart");
                auto answer = run.next("chart");
                if (answer) chart = *answer;
                return answer && field(chart, "found") == true && wanted(chart);
            },
            kDeadline);
    };
    EXPECT_TRUE(chart_shows([](const json& c) { return field(c, "textRows").get<int>() >= 8; }))
        << chart.dump();

    LoopbackTraffic traffic;
    EXPECT_TRUE(chart_shows([](const json& c) {
        return field(c, "textRows") == 0 && field(c, "bottom")[3].get<int>() > 0 &&
               field(c, "newest").get<int>() > 0;
    })) << chart.dump();
    // Both series lie on the base line where the history is still zero; the
    // outgoing one is drawn last.
    EXPECT_LT(distance(field(chart, "bottom"), theme.accent), distance(field(chart, "bottom"), theme.primary))
        << chart.dump();
    run.screenshot("chart-traffic");

    run.send("click Collapse to widget");
    auto clicked = run.next("clicked");
    ASSERT_TRUE(clicked);
    ASSERT_EQ(field(clicked, "found"), true);
    window = run.window_of_size({200, 290});
    ASSERT_TRUE(window) << geometry(run.env());
    run.screenshot("widget-ironman");

    run.send("click Expand");
    clicked = run.next("clicked");
    ASSERT_TRUE(clicked);
    ASSERT_EQ(field(clicked, "found"), true);
    EXPECT_TRUE(run.window_of_size({580, 700})) << geometry(run.env());
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

// Without a compositing window manager X keeps the window's old pixels after a
// resize until something draws at the new size. From the click to a little
// after the page's repaint at the new size, no grab of the window shows the
// page as it was before (a dark and the light theme, collapsing and expanding).
TEST(PageWindow, AResizeNeverShowsTheOldFrame) {
    json steps = json::array();
    for (const ThemeRoles* theme : {&kThemes[0], &kThemes[3]})
        steps.push_back(step_of(*theme, kDisplayModes[1]));
    PageRun run(json{{"steps", steps}});
    ASSERT_EQ(run.session.failure(), "");
    ScreenProbe screen(run.env().at("DISPLAY"));
    ASSERT_TRUE(screen.ok());
    for (const ThemeRoles* theme : {&kThemes[0], &kThemes[3]}) {
        ASSERT_TRUE(run.next("ready")) << theme->key << "\n" << run.stderr_text();
        auto window = run.window_of_size(kDisplayModes[1].size);
        ASSERT_TRUE(window) << theme->key << ": " << geometry(run.env());
        const unsigned long id = std::stoul(window->id, nullptr, 16);
        for (int i = 0; i < 2; ++i) {
            for (const char* title : {"Collapse to widget", "Expand"}) {
                const ResizeFrames frames = grab_resize(run, screen, id, title, 8);
                EXPECT_GT(frames.grabs, 0) << theme->key << ", " << title;
                EXPECT_EQ(frames.old_frames, 0) << theme->key << ", " << title << ": the last "
                                                << frames.last_old_ms << " ms after the click";
            }
        }
        run.send("next");
    }
    EXPECT_TRUE(run.next("finished"));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

std::string normal_hints(const Env& env, const std::string& id) {
    return capture_output({"xprop", "-id", id, "WM_NORMAL_HINTS"}, env);
}

// Below the configured 380 x 500 the minimum follows the request; a request
// at or above it brings the configured minimum back.
TEST(PageWindow, SizesBelowTheConfiguredMinimumLowerIt) {
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    auto report = session.dir() / "report.jsonl";
    std::ofstream(control_file(report)).flush();
    ProbeOptions probe{"widget", report, nullptr};
    ChildProcess app([probe] { run_probe_app(probe); }, session.env(), session.dir() / "app.out",
                     session.dir() / "app.err");
    ASSERT_TRUE(wait_report(report, "small")) << read_file(session.dir() / "app.err");
    std::optional<XWindow> window;
    auto sized = [&](int width, int height) {
        return wait_until(
            [&] {
                window = find_window(session.env(), "Skelvardune", true);
                return window && window->width == width && window->height == height;
            },
            kDeadline);
    };
    ASSERT_TRUE(sized(200, 290)) << geometry(session.env());
    EXPECT_NE(normal_hints(session.env(), window->id).find("minimum size: 200 by 290"), std::string::npos)
        << normal_hints(session.env(), window->id);

    std::ofstream(control_file(report)) << "go\n";
    ASSERT_TRUE(wait_report(report, "large"));
    ASSERT_TRUE(sized(460, 550)) << geometry(session.env());
    EXPECT_NE(normal_hints(session.env(), window->id).find("minimum size: 380 by 500"), std::string::npos)
        << normal_hints(session.env(), window->id);
}

// The colour the window shows at one point (window coordinates), as the X server has it.
json pixel_at(const Env& env, const std::string& window, double x, double y) {
    const std::string crop = "1x1+" + std::to_string(std::lround(x)) + "+" + std::to_string(std::lround(y));
    const std::string text =
        capture_output({"import", "-window", window, "-crop", crop, "-depth", "8", "txt:-"}, env);
    unsigned r = 0, g = 0, b = 0;
    const auto hash = text.find('#', text.find('\n'));
    if (hash == std::string::npos || std::sscanf(text.c_str() + hash, "#%02x%02x%02x", &r, &g, &b) != 3)
        return json::array();
    return json::array({r, g, b});
}

// The opacity slider in every theme: its track is the theme's primary colour with
// the alpha "30", its knob is drawn in that colour (the web view's own knob is
// white whatever the theme), and the knob stays clear of the value line and of
// the "30%" and "100%" labels.
TEST(PageWindow, OpacitySliderInEveryTheme) {
    json steps = json::array();
    for (const ThemeRoles& theme : kThemes) steps.push_back(step_of(theme, kDisplayModes[1]));
    PageRun run(json{{"steps", steps}});
    ASSERT_EQ(run.session.failure(), "");
    PageQueries page{run};
    for (const ThemeRoles& theme : kThemes) {
        ASSERT_TRUE(run.next("ready")) << theme.key << "\n" << run.stderr_text();
        auto window = run.window_of_size(kDisplayModes[1].size);
        ASSERT_TRUE(window) << theme.key << ": " << geometry(run.env());
        ASSERT_TRUE(page.press("⚙")) << theme.key;
        run.send("slider");
        auto slider = run.next("slider");
        ASSERT_TRUE(slider && field(slider, "found") == true) << theme.key;
        const json& s = *slider;
        unsigned r = 0, g = 0, b = 0;
        std::sscanf(theme.primary, "#%02x%02x%02x", &r, &g, &b);
        EXPECT_EQ(field(s, "track"), "rgba(" + std::to_string(r) + ", " + std::to_string(g) + ", " +
                                         std::to_string(b) + ", 0.19)")
            << theme.key;
        const json knob =
            pixel_at(run.env(), window->id, field(s, "knobCentre")[0], field(s, "knobCentre")[1]);
        ASSERT_EQ(knob.size(), 3u) << theme.key;
        EXPECT_LE(distance(knob, theme.primary), 8.0) << theme.key << ": knob drawn " << knob.dump();
        EXPECT_GE(field(s, "knobTop").get<double>(), field(s, "valueBottom").get<double>() - 0.5)
            << theme.key << s.dump();
        EXPECT_LE(field(s, "knobBottom").get<double>(), field(s, "labelsTop").get<double>() + 0.5)
            << theme.key << s.dump();
        EXPECT_EQ(field(s, "labels"), "30%100%") << theme.key;
        run.screenshot("slider-" + std::string(theme.key));
        run.send("next");
    }
    EXPECT_TRUE(run.next("finished"));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace skd::test
