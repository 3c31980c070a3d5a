/*
 * Builds an AppContext from the constants below and the asset table passed in. The constants are
 * put into the config first, then the version and development address are read back from it and
 * checked, so a bad one ends in fatal_error before a context exists. The permission table is
 * resolved from the maker URL in the settings. The asset table is kept by address and must outlive
 * the context.
 */
#include "shell/app_context.h"

#include "shell/ipc_contract.h"
#include "util/fatal.h"
#include "util/settings.h"

namespace skd {
namespace {

constexpr const char* kProductName = "Skelvardune";
constexpr const char* kVersion = "1.1.0";
constexpr const char* kIdentifier = "com.skelvardune.app";
constexpr const char* kDevUrl = "http://localhost:5173";

WindowConfig main_window() {
    WindowConfig w;
    w.label = kMainWindowLabel;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 580;
    w.height = 700;
    w.min_width = 380;
    w.min_height = 500;
    // Frameless and see-through: the page paints the whole window, title bar included.
    w.transparent = true;
    w.decorations = false;
    return w;
}

// "scheme://host[:port][/…]" with a non-empty scheme and host.
bool looks_like_url(std::string_view text) {
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    std::string_view host = text.substr(sep + 3);
    return !host.empty() && host.front() != '/' && host.front() != ':';
}

}  // namespace

std::string configured_policy() {
    // The space after "ipc:" keeps the scheme and the appended origin two separate connect-src
    // sources.
    return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; connect-src ipc: " +
           std::string(ipc::kCommandChannelOrigin);
}

AppContext build_app_context(const AssetTable& assets) {
    AppContext context;
    AppConfig& config = context.config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = kIdentifier;
    config.windows = {main_window()};
    config.security.csp = configured_policy();
    config.frontend_dist = "../dist";
    config.dev_url = kDevUrl;
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

    // The parsed value is dereferenced below, which relies on fatal_error not returning.
    std::optional<SemVer> version = parse_semver(config.version);
    if (!version) fatal_error("generated context: version " + config.version + " is not a semantic version");
    if (!looks_like_url(config.dev_url))
        fatal_error("generated context: " + config.dev_url + " is not a URL");
    context.package = PackageInfo{kProductName,
                                  *version,
                                  {"Mirthwell"},
                                  "Network monitoring and threat detection for Windows",
                                  "skelvardune"};

    context.permissions = resolved_permission_table(settings::maker_url());
    context.assets = &assets;
    if (assets.default_icon) {
        const IconView& icon = *assets.default_icon;
        // The pixels are copied, so the context owns its icon even though it only points at the
        // table.
        context.default_icon = RawIcon{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
    }
    return context;
}

}  // namespace skd
