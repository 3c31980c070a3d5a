#pragma once
// The application's whole configuration, compiled in: identity, the one window,
// the security settings, the permission table and the embedded front end.
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/permissions.h"
#include "shell/semver.h"

namespace skd {

struct WindowConfig {
    std::string label;
    bool create = true;  // created by the shell when the event loop is ready
    std::string url;     // page of the embedded front end
    std::string title;
    double width = 800;  // inner size, logical pixels
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;  // none: the window system places the window
    bool center = false;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, focusable = true;
    bool shadow = true;
    bool drag_drop = true;
    bool fullscreen = false, maximized = false, always_on_top = false, always_on_bottom = false;
    bool content_protected = false, skip_taskbar = false;
    bool incognito = false, zoom_hotkeys = false, browser_extensions = false, https_scheme = false;
    bool javascript_disabled = false;
};

struct SecurityConfig {
    std::string csp;  // one text; split when a page is served
    bool freeze_prototype = false;
    bool csp_modification_allowed = true;  // nonces and hashes added for every directive
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string frontend_dist;  // relative to the configuration's folder
    std::string dev_url;        // development builds only
    std::vector<std::string> bundle_icons;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string library_name;
};

struct RawIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // top-down rows, 4 bytes a pixel
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    PermissionTable permissions;
    const AssetTable* assets = nullptr;  // static, lives as long as the program
    std::optional<RawIcon> default_icon;
};

inline constexpr const char* kMainWindowLabel = "main";

// The configured policy, ending with the origin of the command channel.
std::string configured_policy();

// Assembles the context around the embedded table. A version or development
// address that does not parse is a fatal error of the calling thread.
AppContext build_app_context(const AssetTable& assets);

}  // namespace skd
