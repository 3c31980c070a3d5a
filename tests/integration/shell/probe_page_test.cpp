// The shell with a real window under Xvfb and a probe page: the page loads
// from the asset protocol, commands go both ways, events arrive from another
// thread, the permission check and the window commands answer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "integration/shell/desktop_session.h"
#include "integration/shell/notification_monitor.h"
#include "integration/shell/drag_source.h"
#include "integration/shell/probe_app.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;

struct ProbeRun {
    DesktopSession session;
    std::filesystem::path report;
    std::unique_ptr<ChildProcess> app;

    explicit ProbeRun(const std::string& scenario, SessionOptions options = {}) : session(options) {
        report = session.dir() / "report.jsonl";
        if (!session.failure().empty()) return;
        ProbeOptions probe{scenario, report, nullptr};
        app = std::make_unique<ChildProcess>([probe] { run_probe_app(probe); }, session.env(),
                                             session.dir() / "app.out", session.dir() / "app.err");
    }
    std::string stderr_text() const { return read_file(session.dir() / "app.err"); }
};

TEST(ProbePage, LoadsRendersAndAnswersBothWays) {
    ProbeRun run("roundtrip");
    ASSERT_EQ(run.session.failure(), "");

    auto loaded = wait_report(run.report, "loaded");
    ASSERT_TRUE(loaded) << run.stderr_text();
    EXPECT_EQ((*loaded)["text"], "probe page");
    EXPECT_EQ((*loaded)["origin"], "app://localhost");

    auto answers = wait_report(run.report, "answers");
    ASSERT_TRUE(answers) << run.stderr_text();
    const json& a = *answers;
    EXPECT_EQ(a["echo"], (json{{"ok", true}, {"value", {{"a", {1, "x"}}, {"b", nullptr}, {"u", "\u2028</script>\"'\\"}}}}));
    EXPECT_EQ(a["later"], (json{{"ok", true}, {"value", {{"x", 2}}}}));
    EXPECT_EQ(a["missing"]["ok"], false);
    EXPECT_EQ(a["missing"]["message"], "Command no_such_command not found");
    EXPECT_EQ(a["refused"]["message"], "Command plugin:store|get not allowed by ACL");
    EXPECT_EQ(a["scale"], (json{{"ok", true}, {"value", 1}}));
    ASSERT_EQ(a["monitors"]["value"].size(), 1u);
    EXPECT_EQ(a["monitors"]["value"][0]["size"], (json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(a["storage"], "kept");
    std::printf("command round trip from the page: %.3f ms\n", a["perCallMs"].get<double>());

    // The payload arrives as the same text, whatever quotes and separators it holds.
    auto event = wait_report(run.report, "event");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["name"], "probe-event");
    EXPECT_EQ((*event)["payload"], "{\"text\":\"\u2028</script>\\\"'\",\"n\":1}");

    // The real bandwidth loop publishes to the page from its own thread.
    auto native = wait_report(run.report, "native-event");
    ASSERT_TRUE(native);
    EXPECT_EQ((*native)["json"], true);

    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 580);
    EXPECT_EQ(window->height, 700);
    // The probe page paints its background: a screenshot shows more than one colour.
    EXPECT_TRUE(wait_until([&] { return window_colours(run.session.env(), window->id) > 1; }, kDeadline));
    EXPECT_TRUE(run.app->running());
}

TEST(ProbePage, WindowCommandsChangeTheWindow) {
    ProbeRun run("geometry");
    ASSERT_EQ(run.session.failure(), "");
    auto sized = wait_report(run.report, "sized");
    ASSERT_TRUE(sized) << run.stderr_text();
    EXPECT_EQ((*sized)["onTop"]["ok"], true);
    EXPECT_EQ((*sized)["bad"]["ok"], false);
    EXPECT_EQ((*sized)["bad"]["message"],
              "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"wide\", "
              "expected a number");
    std::optional<XWindow> window;
    EXPECT_TRUE(wait_until(
        [&] {
            window = find_window(run.session.env(), "Skelvardune", true);
            return window && window->width == 460 && window->height == 550 && window->x == 100 && window->y == 50;
        },
        kDeadline))
        << (window ? std::to_string(window->width) + "x" + std::to_string(window->height) + "+" +
                         std::to_string(window->x) + "+" + std::to_string(window->y)
                   : "no window");
}

TEST(ProbePage, StartDraggingMovesTheWindowWithThePointer) {
    ProbeRun run("drag");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "done")) << run.stderr_text();
    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    const int x = window->x;
    const int y = window->y;
    const Env& env = run.session.env();
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 100), std::to_string(y + 100), "mousedown", "1"});
    auto started = wait_report(run.report, "drag-started");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["result"]["ok"], true) << started->dump();
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 200), std::to_string(y + 150)});
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 300), std::to_string(y + 250), "mouseup", "1"});
    EXPECT_TRUE(wait_until(
        [&] {
            window = find_window(env, "Skelvardune", true);
            return window && window->x == x + 200 && window->y == y + 150;
        },
        kDeadline))
        << (window ? std::to_string(window->x) + "," + std::to_string(window->y) : "no window");
}

// A file dropped from another program: the window keeps the application's page.
TEST(ProbePage, FileDroppedOnTheWindowLeavesThePageInPlace) {
    ProbeRun run("alive");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "done")) << run.stderr_text();
    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    const Env& env = run.session.env();

    // Loaded in the window, the dropped file would report itself.
    const auto dropped = run.session.dir() / "dropped.html";
    std::ofstream(dropped) << "<!doctype html><script>window.webkit.messageHandlers.ipc.postMessage("
                              "{cmd: 'probe_report', args: {kind: 'dropped-page'}});</script>";
    const std::string uri = "file://" + dropped.string();
    const auto reports = run.session.dir();
    ChildProcess source([uri, reports] { run_drag_source(uri, reports); }, env, reports / "source.out",
                        reports / "source.err");
    std::optional<XWindow> from;
    ASSERT_TRUE(wait_until(
        [&] { return (from = find_window(env, kDragSourceTitle, true)) && is_viewable(env, from->id); },
        kDeadline));

    auto count = [&](const std::string& kind) {
        std::size_t n = 0;
        for (const json& line : read_reports(run.report)) n += line.value("kind", "") == kind;
        return n;
    };
    auto text = [](int v) { return std::to_string(v); };
    const int sx = from->x + from->width / 2, sy = from->y + from->height / 2;
    const int tx = window->x + window->width / 2, ty = window->y + window->height / 2;
    // Left to the web view, a drop does not load the dropped address every time:
    // drop a few times. Each wait keeps the pointer moving, as a drag begins and
    // reaches its target on motion.
    int nudge = 0;
    auto move_near = [&](int x, int y) {
        xdotool(env, {"mousemove", "--sync", text(x + (++nudge % 2)), text(y)});
    };
    for (int drop = 0; drop < 4 && count("dropped-page") == 0; ++drop) {
        for (const char* file : {"began", "accepted", "ended"}) std::filesystem::remove(reports / file);
        const std::size_t entered = count("dragenter");
        xdotool(env, {"mousemove", "--sync", text(sx), text(sy), "mousedown", "1"});
        auto began = [&] {
            move_near(sx - 30, sy + 30);
            return std::filesystem::exists(reports / "began");
        };
        ASSERT_TRUE(wait_until(began, kDeadline)) << read_file(reports / "source.err");
        auto entered_or_gone = [&] {
            move_near(tx, ty);
            return count("dragenter") > entered || count("dropped-page") > 0;
        };
        ASSERT_TRUE(wait_until(entered_or_gone, kDeadline));
        if (count("dropped-page") > 0) {
            xdotool(env, {"mouseup", "1"});
            break;
        }
        auto accepted = [&] {
            move_near(tx + 10, ty + 10);
            return std::filesystem::exists(reports / "accepted");
        };
        ASSERT_TRUE(wait_until(accepted, kDeadline));
        xdotool(env, {"mouseup", "1"});
        ASSERT_TRUE(wait_until([&] { return !read_file(reports / "ended").empty(); }, kDeadline));
        EXPECT_EQ(read_file(reports / "ended"), "dropped");
    }

    // The page reports every 50 ms: a hundred more reports leave the dropped
    // address ample time to load, had the window gone to it.
    const std::size_t alive = count("alive");
    wait_until([&] { return count("dropped-page") > 0 || count("alive") >= alive + 100; }, kDeadline);
    EXPECT_EQ(count("dropped-page"), 0u);
    EXPECT_GE(count("alive"), alive + 100) << "the page stopped reporting";
    EXPECT_TRUE(run.app->running());
}

TEST(ProbePage, AssetStatusReachesThePage) {
    ProbeRun run("status");
    ASSERT_EQ(run.session.failure(), "");
    auto status = wait_report(run.report, "status");
    ASSERT_TRUE(status) << run.stderr_text();
    EXPECT_EQ((*status)["answer"], 404) << status->dump();
}

TEST(ProbePage, ClosingTheWindowFromThePageEndsWithZero) {
    ProbeRun run("close");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "closing")) << run.stderr_text();
    EXPECT_EQ(run.app->wait_exit(kDeadline), 0) << run.stderr_text();
}

TEST(ProbePage, NotificationReachesTheSessionBus) {
    DesktopSession session({.tray = false, .notifications = true});
    ASSERT_EQ(session.failure(), "");
    NotificationMonitor monitor(session);
    ASSERT_TRUE(monitor.listening(kDeadline));

    auto report = session.dir() / "report.jsonl";
    ProbeOptions probe{"notify", report, nullptr};
    ChildProcess app([probe] { run_probe_app(probe); }, session.env(), session.dir() / "app.out",
                     session.dir() / "app.err");
    auto notified = wait_report(report, "notified");
    ASSERT_TRUE(notified) << read_file(session.dir() / "app.err");
    EXPECT_EQ((*notified)["shown"], true);
    EXPECT_TRUE(monitor.saw("Skelvardune \u2014 probe", "line one\nline two", kDeadline)) << monitor.seen();
}

}  // namespace
}  // namespace skd::test
