#pragma once
// The running desktop application: plugins, the window "main", the tray icon,
// command routing and events. Built once per process from a ShellBuilder and a
// ShellContext; its event loop runs on the main thread until the process ends.
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/shell_types.h"

namespace skd {

class WebWindow;
class TrayIcon;

inline constexpr int kExitOk = 0;

class ShellApp {
public:
    // Initialises the plugins in registration order, then the window system. A
    // plugin may end the process here (a second launch). Failures are values.
    static Result<std::unique_ptr<ShellApp>> build(ShellBuilder builder, ShellContext context);
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // When the loop is ready: creates the window, calls the setup hook, then
    // serves events until an exit is requested or the last window is gone. Ends
    // the process with the requested code after the plugins' exit work, or with
    // 101 when the window or the setup hook fails.
    [[noreturn]] void run();

    // What command handlers and background threads hold.
    AppHandle& handle() { return m_handle; }
    const ShellContext& context() const { return m_context; }

    // The window with this label, or nothing once it is closed. Main thread.
    WebWindow* get_window(const std::string& label);
    // Keeps the tray icon for the life of the application. Main thread.
    Result<bool> add_tray(TraySpec spec);
    // Sends an event to the page of every window. Any thread.
    void emit(const std::string& event, const std::string& json_payload);
    // Ends the event loop; the process then exits with `code`. Main thread.
    void request_exit(int code);

    // Routes one command call of the page: plugin commands through the
    // permission check to their plugin, the others to the command table.
    void route_call(const IpcCall& call, IpcReply reply);

private:
    ShellApp(ShellBuilder builder, ShellContext context);
    Result<bool> create_window();
    void on_window_destroyed(const std::string& label);

    ShellBuilder m_builder;
    ShellContext m_context;
    AppHandle m_handle;
    std::map<std::string, std::unique_ptr<WebWindow>> m_windows;
    std::vector<std::unique_ptr<TrayIcon>> m_trays;
    struct Loop;
    std::unique_ptr<Loop> m_loop;
    int m_exit_code = kExitOk;
    // Asked while the window system starts, answered before the web view exists.
    std::future<std::optional<bool>> m_software_rendering;
    std::shared_future<std::optional<std::string>> m_bubblewrap;  // what keeps the sandbox from starting
};

}  // namespace skd
