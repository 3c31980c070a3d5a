// The shell with a real window under Xvfb and a probe page: the page loads
// from the asset protocol, commands go both ways, events arrive from another
// thread, the permission check and the window commands answer.
#include <gtest/gtest.h>

#include <chrono>

#include "integration/shell/notification_monitor.h"
#include "integration/shell/probe_run.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

// Checks a running application from two sides: the JSON reports its page writes to a file, and
// what X tools or a bus monitor see from outside. A test starts an application in a private
// desktop session with a scenario name, waits for a report of a given kind, and then compares
// fields or drives the pointer. The session's failure text is checked first, because `ProbeRun`
// starts no application after a failure and leaves `app` null. Page, window and test run in
// separate processes, so outside effects are mostly polled up to this deadline.
constexpr auto kDeadline = 120s;

TEST(ProbePage, LoadsRendersAndAnswersBothWays) {
    ProbeRun run("roundtrip");
    ASSERT_EQ(run.session.failure(), "");

    auto loaded = wait_report(run.report, "loaded");
    ASSERT_TRUE(loaded) << run.stderr_text();
    EXPECT_EQ(field(loaded, "text"), "probe page");
    EXPECT_EQ(field(loaded, "origin"), "app://localhost");

    auto answers = wait_report(run.report, "answers");
    ASSERT_TRUE(answers) << run.stderr_text();
    const json& a = *answers;
    // The echoed value holds a null, a mixed array, U+2028, a closing script tag, quotes and a
    // backslash: text that breaks a script if it is pasted in unescaped.
    EXPECT_EQ(
        field(a, "echo"),
        (json{{"ok", true}, {"value", {{"a", {1, "x"}}, {"b", nullptr}, {"u", "\u2028</script>\"'\\"}}}}));
    EXPECT_EQ(field(a, "later"), (json{{"ok", true}, {"value", {{"x", 2}}}}));
    // `field` gives null for a missing key, and null does not equal false, so an absent answer
    // fails here instead of passing as a refusal.
    EXPECT_EQ(field(field(a, "missing"), "ok"), false);
    EXPECT_EQ(field(field(a, "missing"), "message"), "Command no_such_command not found");
    EXPECT_EQ(field(field(a, "refused"), "message"), "Command plugin:store|get not allowed by ACL");
    EXPECT_EQ(field(a, "scale"), (json{{"ok", true}, {"value", 1}}));
    // Must stop the test on a mismatch, since the next check indexes element 0. A missing value is
    // null, whose size is 0.
    ASSERT_EQ(field(field(a, "monitors"), "value").size(), 1u);
    EXPECT_EQ(field(field(field(a, "monitors"), "value")[0], "size"),
              (json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(field(a, "storage"), "kept");
    // The time is printed, not held to a limit, but it has to be a number: `get<double>` throws on
    // null.
    std::printf("command round trip from the page: %.3f ms\n", field(a, "perCallMs").get<double>());

    // The payload arrives as the same text, whatever quotes and separators it holds.
    auto event = wait_report(run.report, "event");
    ASSERT_TRUE(event);
    EXPECT_EQ(field(event, "name"), "probe-event");
    // Compared as a string, not as parsed JSON, so key order and spacing count too, and U+2028 has
    // to arrive as the raw character.
    EXPECT_EQ(field(event, "payload"), "{\"text\":\"\u2028</script>\\\"'\",\"n\":1}");

    // The real bandwidth loop publishes to the page from its own thread.
    auto native = wait_report(run.report, "native-event");
    ASSERT_TRUE(native);
    EXPECT_EQ(field(native, "json"), true);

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
    EXPECT_EQ(field(field(sized, "onTop"), "ok"), true);
    EXPECT_EQ(field(field(sized, "bad"), "ok"), false);
    EXPECT_EQ(field(field(sized, "bad"), "message"),
              "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"wide\", "
              "expected a number");
    // Declared outside the lambda so that the failure message can print the last geometry seen.
    std::optional<XWindow> window;
    EXPECT_TRUE(wait_until(
        [&] {
            // Size and position have to match in the same look; the page's report alone does not
            // prove that the window has already changed.
            window = find_window(run.session.env(), "Skelvardune", true);
            return window && window->width == 460 && window->height == 550 && window->x == 100 &&
                   window->y == 50;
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
    // The button stays down after this call, so the page's request is made during a held press.
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 100), std::to_string(y + 100), "mousedown", "1"});
    auto started = wait_report(run.report, "drag-started");
    ASSERT_TRUE(started);
    EXPECT_EQ(field(field(started, "result"), "ok"), true) << started->dump();
    // The pointer goes from offset (100, 100) to (300, 250) in two moves, so the window has to
    // shift by (200, 150). A window at (100, 50) would end at (300, 200).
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

// A page slow to answer a quick click asks for the move after the release: the
// shell refuses it, so the window does not follow the pointer afterwards.
TEST(ProbePage, StartDraggingAfterTheReleaseIsRefused) {
    ProbeRun run("latedrag");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "done")) << run.stderr_text();
    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    const int x = window->x;
    const int y = window->y;
    const Env& env = run.session.env();
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 100), std::to_string(y + 100), "click", "1"});
    auto started = wait_report(run.report, "drag-started");
    ASSERT_TRUE(started);
    // The default is true, so a report without a result or without `ok` fails the check.
    EXPECT_EQ(started->value("result", json::object()).value("ok", true), false) << started->dump();
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 200), std::to_string(y + 150)});
    xdotool(env, {"mousemove", "--sync", std::to_string(x + 300), std::to_string(y + 250), "click", "1"});
    // The second click's report comes after the shell has handled the moves before it.
    EXPECT_TRUE(wait_until([&] { return run.count("drag-started") == 2; }, kDeadline));
    window = find_window(env, "Skelvardune", true);
    ASSERT_TRUE(window);
    // One look is enough here: staying in place cannot be waited for, and the second report
    // already marks the point after the moves.
    EXPECT_EQ(window->x, x);
    EXPECT_EQ(window->y, y);
}

TEST(ProbePage, AssetStatusReachesThePage) {
    ProbeRun run("status");
    ASSERT_EQ(run.session.failure(), "");
    auto status = wait_report(run.report, "status");
    ASSERT_TRUE(status) << run.stderr_text();
    EXPECT_EQ(field(status, "answer"), 404) << status->dump();
}

TEST(ProbePage, ClosingTheWindowFromThePageEndsWithZero) {
    ProbeRun run("close");
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "closing")) << run.stderr_text();
    EXPECT_EQ(run.app->wait_exit(kDeadline), 0) << run.stderr_text();
}

TEST(ProbePage, NotificationReachesTheSessionBus) {
    // Built by hand instead of through `ProbeRun`, whose constructor starts the application at
    // once: the monitor has to be listening before the notification is sent.
    DesktopSession session({.tray = false, .notifications = true});
    ASSERT_EQ(session.failure(), "");
    NotificationMonitor monitor(session);
    ASSERT_TRUE(monitor.listening(kDeadline));

    auto report = session.dir() / "report.jsonl";
    ProbeOptions probe{"notify", report, nullptr};
    // The options are captured by value, so the child's body does not depend on the local
    // variable.
    ChildProcess app([probe] { run_probe_app(probe); }, session.env(), session.dir() / "app.out",
                     session.dir() / "app.err");
    auto notified = wait_report(report, "notified");
    ASSERT_TRUE(notified) << read_file(session.dir() / "app.err");
    EXPECT_EQ(field(notified, "shown"), true);
    // The page's own answer is not enough; the title's dash and the line break in the body have to
    // be seen on the bus as well.
    EXPECT_TRUE(monitor.saw("Skelvardune \u2014 probe", "line one\nline two", kDeadline)) << monitor.seen();
}

}  // namespace
}  // namespace skd::test
