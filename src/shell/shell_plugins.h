#pragma once
// Plugins the application registers on the shell: single instance, link
// opening ("shell") and notifications. The settings store plugin is built from
// the store registry where the application is assembled.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell_types.h"

namespace skd {

using SecondInstanceCallback =
    std::function<void(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd)>;

// The first process of the user session claims the instance; a later one hands
// over its arguments and working directory and ends with exit code 0 while the
// application is being built. `callback` runs on the first one's main thread.
ShellPlugin single_instance_plugin(SecondInstanceCallback callback);

// The user's runtime folder: XDG_RUNTIME_DIR when set (it must exist), else
// the fallback GLib uses for every desktop program, the user's cache folder.
std::filesystem::path user_runtime_folder();

// Answers whether a path passes the link rule; only such paths are opened.
using LinkRule = std::function<bool(const std::string& path)>;

// "plugin:shell|open" {"path"}: opens the path with the desktop's default
// handler when it passes `rule` and is one of the `url` entries of the grant's
// scope (a trailing "/" ignored on both sides).
ShellPlugin shell_open_plugin(LinkRule rule);

// Native notifications through the application handle; the page calls none.
ShellPlugin notification_plugin();

}  // namespace skd
