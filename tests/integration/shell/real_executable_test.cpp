// The built program itself, with the front end compiled into it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/shell/desktop_session.h"
#include "integration/shell/throwaway_user.h"
#include "integration/shell/x_probe.h"
#include "platform/web_sandbox.h"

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

// Listens on `path` as `user` (null: as root) in place of an X server, and
// writes "connected" for each connection, then "read N": what it sent before it
// closed or fell silent (a web process would send the user's X cookie).
[[noreturn]] void listen_at(const std::string& path, const ThrowawayUser* user) {
    if (user && !user->become()) std::_Exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(fd, 8) != 0) std::_Exit(3);
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int connection = accept(fd, nullptr, nullptr);
        if (connection < 0) continue;
        std::printf("connected\n");
        std::size_t total = 0;
        char buffer[256];
        pollfd wait{connection, POLLIN, 0};
        for (ssize_t got = 0;
             poll(&wait, 1, 2000) > 0 && (got = read(connection, buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(got);
        std::printf("read %zu\n", total);
        std::fflush(stdout);
        close(connection);
    }
}

// A display listening on its abstract socket alone leaves its socket file's
// name free, and someone else binds it: the page runs unsandboxed (through the
// abstract socket, to the real server), the socket gets nothing of the web
// process, and the program says why. Another user's socket is refused for its
// owner; root's own, of another server, once its server has been asked who it is
// (a connection that sends nothing).
TEST(RealExecutable, ASocketPlantedAtTheDisplaysFreeSocketFileGetsNoWebProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a socket as another user needs root";
    ThrowawayUser other("skdt36x");
    ASSERT_TRUE(other.exists());
    // Made as X servers make it when none on this machine has yet.
    if (::mkdir("/tmp/.X11-unix", 01777) == 0) ::chmod("/tmp/.X11-unix", 01777);
    struct stat folder {};
    ASSERT_EQ(::stat("/tmp/.X11-unix", &folder), 0);
    ASSERT_TRUE(folder.st_uid == 0 && (folder.st_mode & 07777) == 01777) << "a folder of another user's";
    const struct {
        const char* name;
        const ThrowawayUser* planter;
        std::string why;  // after the file's name
    } cases[] = {
        {"another user's", &other, "belongs to another user (uid " + std::to_string(other.uid()) + ")"},
        {"root's, of another server", nullptr, "leads to another server than the display"},
    };
    for (const auto& c : cases) {
        DesktopSession session({.display_socket_file = false});
        ASSERT_EQ(session.failure(), "");
        const std::string display = session.env().at("DISPLAY");
        const std::string file = platform::x_socket_file_of(display).value();
        std::unique_ptr<const std::string, void (*)(const std::string*)> remove_planted(
            &file, [](const std::string* path) { ::unlink(path->c_str()); });
        const auto heard = session.dir() / "planted.out";
        ChildProcess planted([&] { listen_at(file, c.planter); }, {}, heard, session.dir() / "planted.err");
        ASSERT_TRUE(wait_until([&] { return read_file(heard) == "listening\n"; }, kDeadline))
            << c.name << ": " << read_file(session.dir() / "planted.err");

        ChildProcess app({kProgram}, session.env(), session.dir() / "app.out", session.dir() / "app.err");
        expect_page_without_sandbox(session, app, "the socket file " + file + " " + c.why);
        // Other tests' displays look for free numbers by connecting to their
        // files, without a word; so does the program, where the owner is right.
        std::istringstream lines(read_file(heard));
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line == "listening" || line == "connected" || line == "read 0")
                << c.name << ": " << line;
        app.terminate();
        app.wait_exit(kDeadline);
    }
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
