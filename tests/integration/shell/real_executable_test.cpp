// The built program itself, with the front end compiled into it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "integration/shell/desktop_session.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;
const std::string kProgram = std::string(SKD_BINARY_DIR) + "/skelvardune";
constexpr const char* kWebProcess = "WebKitWebProces";

std::string proc_link(pid_t pid, const std::string& name) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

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
    // The page's process runs sandboxed: a mount namespace of its own, in which
    // the user's files are not there to read.
    auto web = child_named(app.pid(), kWebProcess);
    ASSERT_TRUE(web);
    EXPECT_NE(proc_link(*web, "ns/mnt"), proc_link(app.pid(), "ns/mnt"));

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

// The page shows, drawn by a web process without the sandbox's mount
// namespace, and the program says why: where a sandboxed web process cannot
// start, WebKit would end the program at its first page.
void expect_page_without_sandbox(const DesktopSession& session, ChildProcess& app, const std::string& why) {
    const std::string err = session.dir() / "app.err";
    auto window = wait_main_window(session.env());
    ASSERT_TRUE(window) << read_file(err);
    EXPECT_TRUE(wait_until([&] { return window_colours(session.env(), window->id) > 1; }, kDeadline));
    auto web = child_named(app.pid(), kWebProcess);
    ASSERT_TRUE(web);
    EXPECT_EQ(proc_link(*web, "ns/mnt"), proc_link(app.pid(), "ns/mnt"));
    EXPECT_TRUE(app.running());
    EXPECT_NE(read_file(err).find("skelvardune: the page runs without WebKit's sandbox: " + why),
              std::string::npos)
        << read_file(err);
}

// A display reached through its abstract socket alone is out of reach from the
// sandbox's network namespace.
TEST(RealExecutable, ADisplayWithoutASocketFileShowsThePageUnsandboxed) {
    DesktopSession session({.display_socket_file = false});
    ASSERT_EQ(session.failure(), "");
    ChildProcess app({kProgram}, session.env(), session.dir() / "app.out", session.dir() / "app.err");
    expect_page_without_sandbox(session, app,
                                "the display " + session.env().at("DISPLAY") + " has no socket file");
}

// Bubblewrap that cannot start: a file that is not executable in its place,
// in a mount namespace of the program's own.
TEST(RealExecutable, WithoutBubblewrapThePageShowsUnsandboxed) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of the program's own needs root";
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    const std::string stand_in = session.dir() / "bwrap";
    std::ofstream(stand_in) << "\n";
    ChildProcess app(
        [&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(stand_in.c_str(), "/usr/bin/bwrap", nullptr, MS_BIND, nullptr) != 0)
                std::_Exit(121);
            execl(kProgram.c_str(), kProgram.c_str(), nullptr);
            std::_Exit(122);
        },
        session.env(), session.dir() / "app.out", session.dir() / "app.err");
    expect_page_without_sandbox(session, app, "/usr/bin/bwrap cannot start");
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
