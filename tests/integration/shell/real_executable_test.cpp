// The built program itself, with the front end compiled into it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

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

    ChildProcess second({kProgram}, session.env(), session.dir() / "second.out", session.dir() / "second.err");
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

std::string status_field(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return "";
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    while (file >> child) children.push_back(child);
    return children;
}

// The install step's file capabilities let an ordinary user run the program;
// the web view's helper processes get none of them.
TEST(RealExecutable, InstalledProgramRunsAsAnOrdinaryUserWithCaptureRights) {
    if (geteuid() != 0) GTEST_SKIP() << "granting file capabilities and switching users needs root";
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    auto installed = session.dir() / "skelvardune";
    std::filesystem::copy_file(kProgram, installed);
    // Changing a file's owner drops its capabilities: hand the session over first.
    capture_output({"chown", "-R", "nobody:nogroup", session.dir().string()}, session.env());
    ::chmod(session.dir().c_str(), 0755);
    ASSERT_EQ(capture_output({"sh", "-c", "setcap 'cap_net_raw,cap_net_admin,cap_sys_ptrace,cap_dac_read_search+ep' " +
                                              installed.string() + " && echo granted"},
                             session.env()),
              "granted\n");

    ChildProcess app({"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", installed.string()},
                     session.env(), session.dir() / "app.out", session.dir() / "app.err");
    auto window = wait_main_window(session.env());
    ASSERT_TRUE(window) << read_file(session.dir() / "app.err");
    EXPECT_NE(status_field(app.pid(), "Uid").find("65534"), std::string::npos);
    // cap_dac_read_search (2), cap_net_admin (12), cap_net_raw (13), cap_sys_ptrace (19)
    EXPECT_EQ(status_field(app.pid(), "CapEff"), "\t0000000000083004");
    auto helpers = children_of(app.pid());
    EXPECT_FALSE(helpers.empty());
    for (pid_t helper : helpers) EXPECT_EQ(status_field(helper, "CapEff"), "\t0000000000000000") << helper;
}

}  // namespace
}  // namespace skd::test
