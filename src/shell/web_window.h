#pragma once
// One top-level GTK window hosting a WebKit web view whose page is served by the
// asset protocol and talks to the native side over the "ipc" message handler.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_types.h"

namespace skd {

inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetOrigin = "app://localhost";

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};

struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    int width = 0;  // physical pixels
    int height = 0;
    double scale_factor = 1;
};

// Compositing through GL draws every frame of an animation a second time; with
// a software rasterizer that keeps a core busy while the window does nothing.
enum class Compositing { webkit_choice, off };

// The page's web process in WebKit's bubblewrap sandbox, where it can start.
enum class Sandbox { on, off };

struct WebWindowHooks {
    AssetHandler assets;
    std::function<void(IpcCall call, IpcReply reply)> on_call;
    std::function<void()> on_destroyed;  // the window is gone (closed by the page or the system)
    Compositing compositing = Compositing::webkit_choice;
    Sandbox sandbox = Sandbox::on;
};

class WebWindow {
public:
    static Result<std::unique_ptr<WebWindow>> create(const WindowSpec& spec,
                                                     const std::optional<RgbaImage>& icon,
                                                     WebWindowHooks hooks);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const;

    // Starts the page's web process and loads the page. Called once the app's
    // set-up has succeeded: a set-up that fails then ends the program before a
    // web process (and its sandbox) is half started.
    void load_page();

    // Delivers a named event to the page's dispatcher; the payload travels as a
    // string argument, never as script text.
    void dispatch_event(const std::string& event, const std::string& json_payload);

    void show();
    void hide();
    void focus();
    void close();
    void minimize();
    void toggle_maximize();
    void set_size(LogicalSize size);
    void set_position(double x, double y);  // logical pixels
    void set_always_on_top(bool on);
    bool always_on_top() const;
    bool is_visible() const;
    double scale_factor() const;
    PhysicalPosition outer_position() const;
    std::vector<MonitorInfo> available_monitors() const;
    // Starts a move by the window manager from the web view's last button press.
    Result<bool> start_dragging();

    struct Impl;

private:
    explicit WebWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace skd
