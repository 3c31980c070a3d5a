#include "integration/shell/desktop_session.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kHelperDeadline = 60s;
constexpr auto kDisplayEndDeadline = 10s;
// Display numbers are claimed from here up: clear of the low numbers that
// servers taking the lowest free one without a lock (Xvfb -displayfd) use.
constexpr int kFirstDisplay = 64;
constexpr int kLastDisplay = 1024;

std::string x_socket(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
std::string x_lock(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// Whether a server accepts connections on the socket file `path`, or on the
// abstract socket of that name in this network namespace.
bool socket_answers(const std::string& path, bool abstract = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof at.sun_path - 2);
    const socklen_t length = abstract ? offsetof(sockaddr_un, sun_path) + 1 + path.size() : sizeof at;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0;
    ::close(fd);
    return answers;
}

// The PID an X server's lock file names, 0 if none.
pid_t lock_holder(int number) {
    try {
        return static_cast<pid_t>(std::stol(read_file(x_lock(number))));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

DesktopSession::DesktopSession(SessionOptions options) {
    char dir_template[] = "/tmp/skd-desktop-XXXXXX";
    m_dir = ::mkdtemp(dir_template);
    for (const char* sub : {"run", "cache", "data", "config"})
        std::filesystem::create_directories(m_dir / sub);
    ::chmod((m_dir / "run").c_str(), 0700);
    m_env = {{"XDG_RUNTIME_DIR", (m_dir / "run").string()},
             {"XDG_CACHE_HOME", (m_dir / "cache").string()},
             {"XDG_DATA_HOME", (m_dir / "data").string()},
             {"XDG_CONFIG_HOME", (m_dir / "config").string()},
             {"NO_AT_BRIDGE", "1"}};
    start_display(options.display_socket_file);
    if (m_failure.empty()) start_bus();
    if (m_failure.empty()) open_display_once_with_gtk();
    if (m_failure.empty() && options.tray) start_tray();
    if (m_failure.empty() && options.notifications) start_notification_server();
}

DesktopSession::~DesktopSession() {
    // Ended by a signal it handles, the display server takes its lock file and
    // socket away with it.
    if (m_display) {
        m_display->terminate();
        m_display->wait_exit(kDisplayEndDeadline);
    }
    while (!m_helpers.empty()) m_helpers.pop_back();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

// Each display is claimed with the lock file an X server takes for a number it
// is given. Xvfb -displayfd takes no lock and picks the first number whose
// abstract socket is free where it runs; in a test's own network namespace that
// was always :0, so parallel tests replaced each other's /tmp/.X11-unix/X0, the
// one way to the display for a web process sandboxed in a network namespace of
// its own. Its relaunch then found no display, or another test's.
void DesktopSession::start_display(bool socket_file) {
    for (int number = kFirstDisplay; number < kLastDisplay; ++number) {
        if (socket_answers(x_socket(number))) continue;  // a server without a lock file holds it
        auto err = m_dir / ("xvfb-" + std::to_string(number) + ".err");
        // No reset when the last client leaves (the probe here, a test's xprop):
        // a reset reopens a listener whose file it cannot stat, the abstract
        // one, and a program starting then could not open the display.
        std::vector<std::string> argv{
            "Xvfb",    ":" + std::to_string(number), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
            "-noreset"};
        if (!socket_file) argv.insert(argv.end(), {"-nolisten", "unix"});
        auto xvfb = std::make_unique<ChildProcess>(argv, Env{}, "/dev/null", err);
        ChildProcess* started = xvfb.get();
        auto serves = [&] {
            return lock_holder(number) == started->pid() && socket_answers(x_socket(number), !socket_file);
        };
        wait_until([&] { return serves() || !started->running(); }, kHelperDeadline);
        if (serves()) {
            m_display = started;
            m_helpers.push_back(std::move(xvfb));
            m_env["DISPLAY"] = ":" + std::to_string(number);
            return;
        }
        if (started->running()) {
            m_failure = "Xvfb did not start on :" + std::to_string(number) + ": " + read_file(err);
            return;
        }
        // Another server holds the number: try the next.
    }
    m_failure = "Xvfb found no free display";
}

// The bus listens where systemd user sessions put it, $XDG_RUNTIME_DIR/bus: the
// one place GLib still looks for it in a program holding file capabilities.
void DesktopSession::start_bus() {
    auto socket = runtime_dir() / "bus";
    m_helpers.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                "--address=unix:path=" + socket.string()},
                                       m_env));
    if (!wait_until([&] { return std::filesystem::exists(socket); }, kHelperDeadline)) {
        m_failure = "the session bus did not start";
        return;
    }
    m_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
}

// The first GTK 3 program on an X display loads the GL driver to choose its
// visuals and keeps the choice on the root window for every later one. On a
// desktop its own programs (panel, settings daemon) have done so long before;
// on a fresh Xvfb the program under test would pay it (a fifth of a second with
// Mesa's software rasterizer) inside gtk_init.
void DesktopSession::open_display_once_with_gtk() {
    ChildProcess first([] { std::_Exit(gtk_init_check(nullptr, nullptr) ? 0 : 1); }, m_env, "/dev/null",
                       m_dir / "first-gtk.err");
    if (first.wait_exit(kHelperDeadline) != 0)
        m_failure = "GTK could not open the display: " + read_file(m_dir / "first-gtk.err");
}

// trayer now and then ends at start on a loaded machine before it maps its
// panel; a tray host that ended is started again, and its words are kept.
void DesktopSession::start_tray() {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto err = m_dir / ("trayer-" + std::to_string(attempt) + ".err");
        auto tray = std::make_unique<ChildProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "100", "--heighttype", "pixel", "--height", "24",
                                     "--SetDockType", "false", "--transparent", "false"},
            m_env, "/dev/null", err);
        ChildProcess* started = tray.get();
        m_helpers.push_back(std::move(tray));
        bool shown = false;
        wait_until([&] { return (shown = find_window(m_env, "panel").has_value()) || !started->running(); },
                   kHelperDeadline);
        if (shown) {
            m_failure.clear();
            return;
        }
        m_failure = "the tray host did not start: " + read_file(err);
        if (started->running()) return;
    }
}

void DesktopSession::start_notification_server() {
    m_helpers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"dunst"}, m_env));
    auto owned = [&] {
        std::string answer =
            capture_output({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.Notifications"},
                           m_env);
        return answer.find("boolean true") != std::string::npos;
    };
    if (!wait_until(owned, kHelperDeadline)) m_failure = "the notification server did not start";
}

}  // namespace skd::test
