// The built program itself, with the front end compiled into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "integration/shell/desktop_session.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;
const std::string kProgram = std::string(SKD_BINARY_DIR) + "/skelvardune";

std::string proc_link(pid_t pid, const std::string& name) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

// Every process below `pid`, children of every thread included.
std::vector<pid_t> descendants_of(pid_t pid) {
    std::vector<pid_t> found{pid};
    for (std::size_t next = 0; next < found.size(); ++next) {
        std::error_code ec;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(found[next]) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) found.push_back(child);
        }
    }
    found.erase(found.begin());
    return found;
}

// The page's web process, once it runs: started by the web view through bubblewrap.
std::optional<pid_t> web_process_of(pid_t app) {
    for (pid_t pid : descendants_of(app))
        if (proc_link(pid, "exe").ends_with("/WebKitWebProcess")) return pid;
    return std::nullopt;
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
    auto web = web_process_of(app.pid());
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
