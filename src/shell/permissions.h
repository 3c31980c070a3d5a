#pragma once
// Which commands of the shell's plugins the page may call. The table is fixed
// when the program is built; the program's own commands need no entry.
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skd {

enum class ExecutionContext { Local, Remote };

struct Grant {
    std::vector<std::string> windows;   // window label patterns (exact labels)
    std::vector<std::string> webviews;  // webview label patterns (exact labels)
    ExecutionContext context = ExecutionContext::Local;
    std::optional<std::size_t> scope;  // index into PermissionTable::command_scopes
};

struct CommandScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct PermissionTable {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::vector<CommandScope> command_scopes;
    bool app_commands_have_permissions = false;
};

// The calling page as the shell sees it.
struct PluginCaller {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_origin = false;  // see is_local_origin
};

// The 115 allowed plugin command keys, in byte order.
const std::vector<std::string>& allowed_plugin_commands();

// The resolved table of the program's one capability (window "main", local
// pages only); the open command's scope holds `maker_url`.
PermissionTable resolved_permission_table(const std::string& maker_url);

bool is_plugin_command(std::string_view key);

// True for a page served by the program's own asset protocol (app://localhost/…).
bool is_local_origin(std::string_view page_url);

// The grants that let this caller run the plugin command `key`, or the refusal
// "Command {key} not allowed by ACL".
Result<std::vector<const Grant*>> authorize_plugin_command(const PermissionTable& table, std::string_view key,
                                                           const PluginCaller& caller);

// The link rule of "plugin:shell|open": "mailto:", "tel:", "http://" or
// "https://", then a word character, then at least one more character. Answers
// the refusal text when `path` fails it.
Result<std::string> shell_open_check(std::string_view path);

}  // namespace skd
