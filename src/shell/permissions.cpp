/*
 * Decides which plugin commands a calling window may run and which links the open command accepts.
 * A fixed list of plugins and commands is flattened into keys, and each key gets a grant in the
 * permission table. Authorization then looks a key up in that table, denials first, and keeps the
 * grants that fit the caller's origin and label. The link check stands apart: it reads only the
 * text of the address.
 */
#include "shell/permissions.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "shell/ipc_contract.h"

namespace skd {
namespace {

// The views refer to string literals, so they stay valid for the whole run.
struct PluginCommands {
    std::string_view plugin;
    std::vector<std::string_view> commands;  // byte order
};

// The capability of window "main" resolved against the plugins' published sets:
// core:default (app, event, image, menu, path, resources, tray, webview and the
// 26 window queries plus internal_toggle_maximize), ten more window permissions
// (close, hide, minimize, set_always_on_top, set_focus, set_position, set_size,
// show, start_dragging, toggle_maximize), notification:default and shell:allow-open.
// Nothing of the settings store and nothing else of the shell plugin.
const std::vector<PluginCommands>& capability_commands() {
    // A command added here enters both the key list and the grants. Plugins, and the commands
    // within each, must stay sorted, because the keys are joined in this order and are promised in
    // byte order.
    static const std::vector<PluginCommands> table = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
          "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "set_always_on_top",
          "set_focus",
          "set_position",
          "set_size",
          "show",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize"}},
    };
    return table;
}

// Must equal the joined key exactly, or the open command's grant is left without its scope.
constexpr std::string_view kShellOpen = "plugin:shell|open";
constexpr std::string_view kMainWindow = "main";

// Labels are compared whole, with no wildcards: "main" does not match "main2". An empty list
// matches nothing.
bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
}

// The origin must fit first; after that, one matching label of either kind is enough. The grants
// built below list no webviews, so for them the window label decides.
bool grant_matches(const Grant& grant, const PluginCaller& caller) {
    ExecutionContext origin = caller.local_origin ? ExecutionContext::Local : ExecutionContext::Remote;
    if (grant.context != origin) return false;
    return label_matches(grant.windows, caller.window_label) ||
           label_matches(grant.webviews, caller.webview_label);
}

// The pointers lead into the map's own vectors: they hold only while the table lives and its
// grants are not changed. An unknown key gives an empty result.
std::vector<const Grant*> matching(const std::map<std::string, std::vector<Grant>, std::less<>>& map,
                                   std::string_view key, const PluginCaller& caller) {
    std::vector<const Grant*> out;
    // The map's std::less<> lets find take the string_view without building a string.
    auto it = map.find(key);
    if (it == map.end()) return out;
    for (const Grant& g : it->second)
        if (grant_matches(g, caller)) out.push_back(&g);
    return out;
}

// A letter, a digit or "_", decoded from UTF-8 at `at`; answers the index after
// it, or nothing.
std::optional<std::size_t> word_char_end(std::string_view text, std::size_t at) {
    auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    // U8_NEXT moves `i` past one whole code point and makes `c` negative for malformed UTF-8. A
    // two-byte letter such as "é" at 0 gives 2, so the caller continues after the letter and not
    // inside it.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !(u_isalnum(c) || c == '_')) return std::nullopt;
    return static_cast<std::size_t>(i);
}

}  // namespace

// Joins prefix, plugin, "|" and command into keys such as "plugin:shell|open". The list is built
// at the first call and shared afterwards, so returned references stay valid.
const std::vector<std::string>& allowed_plugin_commands() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& group : capability_commands())
            for (std::string_view command : group.commands)
                out.push_back(std::string(ipc::kPluginPrefix) + std::string(group.plugin) + "|" +
                              std::string(command));
        return out;
    }();
    return keys;
}

PermissionTable resolved_permission_table(const std::string& maker_url) {
    PermissionTable table;
    // This is the first scope pushed, so it has index 0, the number the open command's grant
    // stores below. A scope inserted before it would shift that index.
    table.command_scopes.push_back(CommandScope{{nlohmann::json{{"url", maker_url}}}, {}});
    for (const std::string& key : allowed_plugin_commands()) {
        // Each key is granted to local pages of the main window only. `denied` stays empty in this
        // table.
        Grant grant{{std::string(kMainWindow)}, {}, ExecutionContext::Local, std::nullopt};
        if (key == kShellOpen) grant.scope = 0;
        table.allowed[key].push_back(std::move(grant));
    }
    return table;
}

bool is_plugin_command(std::string_view key) { return key.starts_with(ipc::kPluginPrefix); }

bool is_local_origin(std::string_view page_url) {
    std::string prefix = std::string(ipc::kAssetScheme) + "://" + std::string(ipc::kAssetHost);
    if (!page_url.starts_with(prefix)) return false;
    std::string_view rest = page_url.substr(prefix.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// One matching denial refuses the command, however many grants allow it. A key absent from the
// table gets the same refusal text, and a success holds at least one grant. The returned pointers
// lead into `table`, which must outlive them.
Result<std::vector<const Grant*>> authorize_plugin_command(const PermissionTable& table, std::string_view key,
                                                           const PluginCaller& caller) {
    Failure refusal{"Command " + std::string(key) + " not allowed by ACL"};
    if (!matching(table.denied, key, caller).empty()) return refusal;
    std::vector<const Grant*> grants = matching(table.allowed, key, caller);
    if (grants.empty()) return refusal;
    return grants;
}

Result<std::string> shell_open_check(std::string_view path) {
    static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : kPrefixes) {
        // No prefix is the start of another, so an address that fails the test below matches none
        // of the rest and ends in the refusal.
        if (!path.starts_with(prefix)) continue;
        std::string_view rest = path.substr(prefix.size());
        // A run of word characters, then any character but a line feed: the run's
        // first character and the one after it decide.
        std::optional<std::size_t> after = word_char_end(rest, 0);
        if (after && *after < rest.size() && rest[*after] != '\n') return std::string(path);
    }
    return Failure{"The link " + std::string(path) +
                   " cannot be opened: only mailto:, tel:, http:// and https:// links are allowed"};
}

}  // namespace skd
