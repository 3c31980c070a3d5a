/*
 * Each factory returns a plain plugin record whose lambdas carry its state; the shell calls `init`
 * during the build and `command` for a page call. The single-instance plugin either ends this
 * process or starts a server for later launches. The link plugin applies the rule and then the
 * grant's scope before opening. The notification plugin fills in the application handle's
 * `notify`.
 */
#include "shell/shell_plugins.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/own_arguments.h"
#include "shell/command_args.h"
#include "shell/desktop_notifier.h"
#include "shell/ipc_contract.h"
#include "shell/link_launcher.h"
#include "shell/main_loop.h"
#include "shell/shell_app.h"
#include "shell/single_instance.h"

namespace skd {
namespace {

// Drops one slash at most: "a/" matches "a", but "a//" becomes "a/" and does not.
std::string without_trailing_slash(std::string text) {
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool in_scope(const std::string& path, const PluginGrant& grant) {
    // A match is whole-text equality, not a prefix or pattern. Entries without a string `url` are
    // skipped, and an empty scope allows nothing.
    for (const nlohmann::json& entry : grant.scope_allow) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
        if (without_trailing_slash(entry["url"].get<std::string>()) == without_trailing_slash(path))
            return true;
    }
    return false;
}

}  // namespace

std::filesystem::path user_runtime_folder() {
    // A variable that is set but empty counts as unset.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    const char* cache = g_get_user_cache_dir();
    // The cache folder may not exist yet in a new account; 0700 keeps a newly made one private to
    // the user.
    g_mkdir_with_parents(cache, 0700);
    return cache;
}

ShellPlugin single_instance_plugin(SecondInstanceCallback callback) {
    // std::function needs copyable captures and a unique_ptr is not, hence the shared outer
    // pointer. It also keeps the server alive after `init` returns, for as long as the plugin
    // record lives.
    auto server = std::make_shared<std::unique_ptr<InstanceServer>>();
    ShellPlugin plugin;
    plugin.name = "single-instance";
    plugin.init = [server, callback = std::move(callback)](ShellApp& app) -> Result<bool> {
        std::error_code ec;
        // With the error code overload, a working directory that was deleted gives an empty text
        // instead of an exception.
        InstanceMessage message{platform::own_arguments(), std::filesystem::current_path(ec).string()};
        auto claim = claim_single_instance(user_runtime_folder(), app.context().identifier, message);
        if (!claim.ok()) return Failure{claim.error()};
        if (claim.value().handed_over()) {
            std::fflush(nullptr);
            std::_Exit(kExitOk);
        }
        *server = std::move(claim.value().server);
        ShellApp* target = &app;
        (*server)->start([target, callback](InstanceMessage handed) {
            // Posting moves the work to the main loop, where `callback` may touch windows;
            // `target` must still be alive then.
            post_to_main_loop([target, callback, handed = std::move(handed)] {
                if (callback) callback(*target, handed.args, handed.cwd);
            });
        });
        return true;
    };
    return plugin;
}

ShellPlugin shell_open_plugin(LinkRule rule) {
    ShellPlugin plugin;
    plugin.name = "shell";
    plugin.command = [rule = std::move(rule)](ShellApp&, const std::string& command, const IpcCall& call,
                                              const PluginGrant& grant, IpcReply& reply) {
        if (command != "open") return reply.reject(ipc::command_not_found_text(call.cmd));
        auto decoded = command_args::text(command_request(call), "path");
        if (!decoded) return reply.reject(decoded.error());
        const std::string& path = decoded.value();
        // A missing rule refuses every path. The rule and the scope must both agree.
        if (!rule || !rule(path)) return reply.reject("the path " + path + " does not pass the link rule");
        if (!in_scope(path, grant))
            return reply.reject("the path " + path + " is outside the scope of shell open");
        auto opened = open_with_default_handler(path);
        opened.ok() ? reply.resolve("null") : reply.reject(opened.error());
    };
    return plugin;
}

ShellPlugin notification_plugin() {
    ShellPlugin plugin;
    plugin.name = "notification";
    plugin.init = [](ShellApp& app) -> Result<bool> {
        auto ready = init_desktop_notifier(app.context().product_name);
        // A failure here makes the whole build fail, and `notify` is left as it was.
        if (!ready.ok()) return ready;
        app.handle().notify = [](const std::string& title, const std::string& body) {
            return show_desktop_notification(title, body).ok();
        };
        return true;
    };
    return plugin;
}

}  // namespace skd
