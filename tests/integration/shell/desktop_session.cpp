#include "integration/shell/desktop_session.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kHelperDeadline = 60s;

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
    start_display();
    if (m_failure.empty()) start_bus();
    if (m_failure.empty() && options.tray) start_tray();
    if (m_failure.empty() && options.notifications) start_notification_server();
}

DesktopSession::~DesktopSession() {
    while (!m_helpers.empty()) m_helpers.pop_back();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

void DesktopSession::start_display() {
    auto out = m_dir / "xvfb.out";
    m_helpers.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                "1920x1080x24", "-nolisten", "tcp"},
                                       Env{}, out));
    std::string number;
    bool ready = wait_until(
        [&] {
            number = read_file(out);
            return number.find('\n') != std::string::npos;
        },
        kHelperDeadline);
    if (!ready) {
        m_failure = "Xvfb did not report its display";
        return;
    }
    m_env["DISPLAY"] = ":" + number.substr(0, number.find('\n'));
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
