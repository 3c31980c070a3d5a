#pragma once
// Plain records through which the application configures the web-view shell.
// Nothing here names GTK or WebKit, so the pieces that fill these records
// (configuration, asset table, command table, plugins) stay independent of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/command_table.h"
#include "shell/ipc_reply.h"
#include "util/result.h"

namespace skd {

class ShellApp;

// The one window the shell creates when its event loop is ready.
struct WindowSpec {
    std::string label = "main";
    std::string title;
    double width = 800;  // inner size, logical pixels
    double height = 600;
    std::optional<std::pair<double, double>> min_size;  // logical pixels
    bool transparent = false;
    bool decorated = true;
    bool resizable = true;
    std::string page = "index.html";  // path under the asset origin
};

// One answer of the asset protocol.
struct AssetReply {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Given the request path after the origin (query and fragment included, as the
// web view sent it); answers the file to serve.
using AssetHandler = std::function<AssetReply(const std::string& path)>;

// One command request from the page.
struct IpcCall {
    std::string cmd;
    nlohmann::json args;  // the argument object (null when the page sent none)
    // Raw bytes instead of an object. The message channel carries JSON only and
    // never sets it; the argument decoder still answers such a request as it must.
    bool bytes_payload = false;
    std::string window_label;
    bool local_origin = false;  // the calling page came from the asset protocol
};

// The call as a command route and the argument decoder (shell/command_args.h) read it.
inline CommandRequest command_request(const IpcCall& call) {
    return {call.cmd, call.args, call.bytes_payload};
}

// Decides whether the page may call one plugin command. Answers the refusal
// sentence, or the scope entries of the matching grant when the call may go ahead.
struct PluginGrant {
    std::vector<nlohmann::json> scope_allow;
};
using PluginPermission = std::function<Result<PluginGrant>(const IpcCall& call)>;

// A plugin: initialised in registration order while the application is built;
// its commands are reached as "plugin:<name>|<command>".
struct ShellPlugin {
    std::string name;
    std::function<Result<bool>(ShellApp& app)> init;  // false: nothing to add
    std::function<void(ShellApp& app, const std::string& command, const IpcCall& call,
                       const PluginGrant& grant, IpcReply& reply)>
        command;
    std::function<void(ShellApp& app)> on_exit;
};

// Tray icon and menu.
struct TrayMenuItem {
    std::string id;  // empty: a separator
    std::string text;
    bool enabled = true;
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Click;
    TrayButton button = TrayButton::Left;
    TrayButtonState state = TrayButtonState::Down;
    double x = 0;  // pointer position on the screen
    double y = 0;
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel
};

struct TraySpec {
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(ShellApp& app, const std::string& item_id)> on_menu;
    std::function<void(ShellApp& app, const TrayEvent& event)> on_event;
};

// Everything `run` registers before the application is built.
struct ShellBuilder {
    std::vector<ShellPlugin> plugins;
    std::function<Result<bool>(ShellApp& app)> setup;
    CommandTable commands;  // every call whose name is not "plugin:…"
};

// The compiled-in context the application is built from.
struct ShellContext {
    std::string identifier;
    std::string product_name;
    WindowSpec window;
    AssetHandler assets;
    PluginPermission permission;
    std::optional<RgbaImage> default_icon;
};

}  // namespace skd
