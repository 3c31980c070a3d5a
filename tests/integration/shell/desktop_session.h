#pragma once
// A private desktop session for one test: an Xvfb display, a session bus and,
// when asked, a tray host (trayer) and a notification server (dunst), with the
// user folders pointed into a temporary folder. Every helper is ended by PID.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/shell/child_process.h"

namespace skd::test {

struct SessionOptions {
    bool tray = false;
    bool notifications = false;
    // Off: the display listens on its abstract socket alone, with no file in
    // /tmp/.X11-unix for a process in another network namespace to reach.
    bool display_socket_file = true;
};

class DesktopSession {
public:
    explicit DesktopSession(SessionOptions options = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty when a helper could not start; the test then fails with this text.
    const std::string& failure() const { return m_failure; }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path runtime_dir() const { return m_dir / "run"; }
    std::filesystem::path data_home() const { return m_dir / "data"; }
    std::filesystem::path config_home() const { return m_dir / "config"; }
    // The environment of a program of this session.
    const Env& env() const { return m_env; }

private:
    void start_display(bool socket_file);
    void start_bus();
    void open_display_once_with_gtk();
    void start_tray();
    void start_notification_server();

    std::filesystem::path m_dir;
    Env m_env;
    std::string m_failure;
    std::vector<std::unique_ptr<ChildProcess>> m_helpers;  // ended in reverse order
    ChildProcess* m_display = nullptr;                     // one of m_helpers
};

}  // namespace skd::test
