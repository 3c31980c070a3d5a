/*
 * Builds a shell context around an embedded page: the asset callback serves the page and its
 * script, the script posts window commands, and the permission callback decides which commands
 * pass. The other functions return fixed parts, among them a link filter and a dispatcher that
 * turns every call down.
 */
#include "app/standin_parts.h"

#include <regex>

#include "util/settings.h"

namespace skd {
namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Skelvardune</title>
<style>
html, body { margin: 0; height: 100%; background: transparent; font: 14px sans-serif; }
#frame { box-sizing: border-box; height: 100%; border-radius: 10px; background: #0b1220; color: #cfe3ff;
         border: 1px solid #1f3a5f; display: flex; flex-direction: column; }
#bar { display: flex; align-items: center; padding: 8px 12px; background: #101c30; border-radius: 10px 10px 0 0; }
#bar span { flex: 1; font-weight: 600; }
#bar button { background: none; border: 0; color: #cfe3ff; font-size: 16px; cursor: pointer; }
#body { padding: 16px; }
</style></head>
<body><div id="frame"><div id="bar"><span>Skelvardune</span>
<button id="hide" title="Minimize to tray">&#x2014;</button><button id="close" title="Close">&#x2715;</button></div>
<div id="body">The interface is on its way.</div></div>
<script src="/bridge.js"></script></body></html>
)";

// The page loads this script at the end of its body, so the elements looked up by id already
// exist; the ids must match those in kPage. A press on a button is kept from starting a window
// drag.
constexpr const char* kBridge = R"(
const invoke = (cmd, args = {}) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
window.__skd_dispatch = () => {};
document.getElementById('bar').addEventListener('mousedown', (e) => {
  if (e.button === 0 && e.target.tagName !== 'BUTTON') invoke('plugin:window|start_dragging').catch(() => {});
});
document.getElementById('hide').onclick = () => invoke('plugin:window|hide');
document.getElementById('close').onclick = () => invoke('plugin:window|close');
)";

AssetReply standin_asset(const std::string& path) {
    // This is a prefix test, so "/bridge.js?v=1" gets the script too; every other path, even an
    // unknown one, gets the page.
    if (path.rfind("/bridge.js", 0) == 0) return {"text/javascript", {}, kBridge};
    return {"text/html", {}, kPage};
}

// A 16 x 16 ring in the interface's accent colour.
RgbaImage standin_icon() {
    RgbaImage icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Doubled coordinates put the centre between pixels 7 and 8 without fractions. In row
            // 7, x = 1 gives 169 + 1 = 170 and is painted, x = 4 gives 49 + 1 = 50 and stays
            // transparent as the hole, and x = 0 gives 226 and falls outside.
            int dx = 2 * x - 15;
            int dy = 2 * y - 15;
            int r2 = dx * dx + dy * dy;
            if (r2 > 225 || r2 < 64) continue;
            std::uint8_t* px = &icon.pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
            px[0] = 0x38, px[1] = 0xbd, px[2] = 0xf8, px[3] = 0xff;
        }
    }
    return icon;
}

Result<PluginGrant> standin_permission(const IpcCall& call) {
    const bool own_page = call.local_origin && call.window_label == "main";
    const bool known = call.cmd.rfind("plugin:window|", 0) == 0 || call.cmd.rfind("plugin:event|", 0) == 0 ||
                       call.cmd == "plugin:shell|open";
    if (!own_page || !known) return Failure{"Command " + call.cmd + " not allowed by ACL"};
    PluginGrant grant;
    // Only the open command carries a scope, limited to one URL; window and event commands get a
    // grant with an empty scope.
    if (call.cmd == "plugin:shell|open") grant.scope_allow.push_back({{"url", settings::maker_url()}});
    return grant;
}

}  // namespace

ShellContext standin_shell_context() {
    ShellContext context;
    context.identifier = "com.skelvardune.app";
    context.product_name = "Skelvardune";
    context.window.label = "main";
    context.window.title = "Skelvardune";
    context.window.width = 580;
    context.window.height = 700;
    context.window.min_size = std::make_pair(380.0, 500.0);
    // The page draws its own rounded frame on a transparent body and its own title bar, which
    // replaces the missing decorations for dragging, hiding and closing.
    context.window.transparent = true;
    context.window.decorated = false;
    context.assets = standin_asset;
    context.permission = standin_permission;
    context.default_icon = standin_icon();
    return context;
}

ShellPlugin standin_store_plugin() { return ShellPlugin{"store", nullptr, nullptr, nullptr}; }

LinkRule standin_link_rule() {
    return [](const std::string& path) {
        // Compiled once, on the first check. The whole text must match, and the final .+ needs a
        // character beyond the one \w+ takes: "tel:12" passes, "tel:1" does not.
        static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
        return std::regex_match(path, rule);
    };
}

CommandDispatcher standin_dispatcher() {
    return [](ShellApp&, const IpcCall&, IpcReply&) { return false; };
}

SetupParts standin_setup_parts() { return {}; }

}  // namespace skd
