// The built program itself, with the front end compiled into it.
#include <gtest/gtest.h>

#include "integration/shell/desktop_session.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;
const std::string kProgram = std::string(SKD_BINARY_DIR) + "/skelvardune";

TEST(RealExecutable, RendersItsPageHandsOverAndQuitsFromTheTray) {
    DesktopSession session({.tray = true, .notifications = false});
    ASSERT_EQ(session.failure(), "");
    ChildProcess app({kProgram}, session.env(), session.dir() / "app.out", session.dir() / "app.err");

    auto window = wait_main_window(session.env());
    ASSERT_TRUE(window) << read_file(session.dir() / "app.err");
    EXPECT_EQ(window->width, 580);
    EXPECT_EQ(window->height, 700);
    // Drawn by the page: more than the one colour of an empty window.
    EXPECT_TRUE(wait_until([&] { return window_colours(session.env(), window->id) > 1; }, kDeadline));

    ChildProcess second({kProgram}, session.env(), session.dir() / "second.out",
                        session.dir() / "second.err");
    EXPECT_EQ(second.wait_exit(kDeadline), 0) << read_file(session.dir() / "second.err");

    std::optional<XWindow> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = find_tray_icon(session.env())).has_value(); }, kDeadline));
    xdotool(session.env(), {"mousemove", "--sync", std::to_string(icon->x + icon->width / 2),
                            std::to_string(icon->y + icon->height / 2), "click", "3"});
    ASSERT_TRUE(wait_until([&] { return popup_open(session.env(), "skelvardune"); }, kDeadline));
    xdotool(session.env(), {"key", "Up", "Return"});
    EXPECT_EQ(app.wait_exit(kDeadline), 0) << read_file(session.dir() / "app.err");
}

TEST(RealExecutable, MissingRuntimeFolderEndsWith101) {
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    Env env = session.env();
    env["XDG_RUNTIME_DIR"] = (session.dir() / "gone").string();
    ChildProcess app({kProgram}, env, session.dir() / "app.out", session.dir() / "app.err");
    EXPECT_EQ(app.wait_exit(kDeadline), 101);
    EXPECT_EQ(read_file(session.dir() / "app.err"),
              "error while running the application: plugin single-instance: the runtime folder " +
                  (session.dir() / "gone").string() + " does not exist\n");
}

}  // namespace
}  // namespace skd::test
