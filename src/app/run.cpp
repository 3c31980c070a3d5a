/*
 * Assembles the application from its modules and runs it on the calling thread. The start-up
 * sequence takes a set of replaceable pieces, moves them into a shell builder, has the context
 * built on a separate thread and then hands both to the shell. The application context is shared
 * by the asset and permission callbacks, so it lives as long as either of them. The plugin that
 * opens the settings stores puts them in the application handle, where the stored-key step of the
 * setup hook looks for them.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/publishers.h"
#include "app/resolver_worker.h"
#include "app/setup.h"
#include "app/slow_commands.h"
#include "app/tray_handlers.h"
#include "commands/dispatch.h"
#include "commands/stored_key.h"
#include "privileged/helper_client.h"
#include "shell/app_context.h"
#include "shell/asset_protocol.h"
#include "shell/embedded_assets.h"
#include "shell/permissions.h"
#include "shell/settings_store.h"
#include "shell/shell_app.h"
#include "shell/shell_plugins.h"
#include "shell/startup_trace.h"
#include "util/fatal.h"
#include "util/log_stderr.h"

namespace skd {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

// Carries the build function to the start-up thread and its outcome back. Either context is set or
// failure holds the reason, and the creator reads them only after the join, so no lock is needed.
struct StartupWork {
    std::function<ShellContext()> build;
    std::optional<ShellContext> context;
    std::string failure;
};

void* build_context_body(void* data) {
    auto* work = static_cast<StartupWork*>(data);
    // Linux limits a thread name to 16 bytes with its terminator; this one takes 15.
    pthread_setname_np(pthread_self(), "create-context");
    // An exception leaving a thread's start routine would end the process without the reason, so
    // each kind is turned into text that the waiting thread reports.
    try {
        work->context = work->build();
    } catch (const ThreadEnd& end) {
        work->failure = end.message;
    } catch (const std::exception& e) {
        work->failure = e.what();
    } catch (...) {
        work->failure = "unknown error";
    }
    return nullptr;
}

// The compiled-in context is built on its own thread with a large stack; the
// main thread waits for it here and nowhere else.
ShellContext build_context_on_startup_thread(std::function<ShellContext()> build) {
    StartupWork work;
    work.build = std::move(build);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread;
    // The thread gets a pointer to a local of this function, which stays valid because every path
    // that started the thread joins it before returning.
    int started = pthread_create(&thread, &attributes, build_context_body, &work);
    pthread_attr_destroy(&attributes);
    if (started != 0) fatal_error("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    // An empty context means the build threw, since the body assigns it only when the build
    // returns.
    if (!work.context)
        fatal_error("the generated application context failed during its creation: " + work.failure);
    return std::move(*work.context);
}

// --- the pieces of the other modules, in the shapes the shell takes ---------

WindowSpec window_spec(const WindowConfig& config) {
    WindowSpec spec;
    spec.label = config.label;
    spec.title = config.title;
    spec.width = config.width;
    spec.height = config.height;
    // A minimum size needs both dimensions; with just a width or just a height configured, the
    // window gets none.
    if (config.min_width && config.min_height)
        spec.min_size = std::make_pair(*config.min_width, *config.min_height);
    spec.transparent = config.transparent;
    spec.decorated = config.decorations;
    spec.resizable = config.resizable;
    spec.page = config.url;
    return spec;
}

// Turns the permission table's answer for one call into a grant. A refusal passes on its error;
// otherwise the allow entries of every matching grant are joined in grant order, without removing
// duplicates.
Result<PluginGrant> plugin_grant(const PermissionTable& table, const IpcCall& call) {
    auto grants =
        authorize_plugin_command(table, call.cmd, {call.window_label, call.window_label, call.local_origin});
    if (!grants.ok()) return Failure{grants.error()};
    PluginGrant grant;
    for (const Grant* found : grants.value()) {
        // Grants refer to scopes by index. One without a scope, or with an index past the end (3
        // in a table of 3), adds no entries, yet the command stays granted.
        if (!found->scope || *found->scope >= table.command_scopes.size()) continue;
        const auto& allow = table.command_scopes[*found->scope].allow;
        grant.scope_allow.insert(grant.scope_allow.end(), allow.begin(), allow.end());
    }
    return grant;
}

// Converts the embedded context into the shell's own shape. Both callbacks capture the shared
// pointer, which keeps the context alive after this function returns; it is const, so they only
// read it.
ShellContext shell_context() {
    auto context = std::make_shared<const AppContext>(build_app_context(embedded_asset_table()));
    ShellContext shell;
    shell.identifier = context->config.identifier;
    shell.product_name = context->config.product_name;
    // Only the main window's settings are taken over. If several entries bear that label the last
    // one wins, and if none does the shell's window keeps its default value.
    for (const WindowConfig& window : context->config.windows)
        if (window.label == kMainWindowLabel) shell.window = window_spec(window);
    shell.assets = [context](const std::string& path) {
        AssetResponse response = serve_asset(*context, path);
        return AssetReply{response.status, std::move(response.content_type), std::move(response.headers),
                          std::move(response.body)};
    };
    shell.permission = [context](const IpcCall& call) { return plugin_grant(context->permissions, call); };
    // Without an icon this field stays unset, and the setup hook then ends the process.
    if (context->default_icon) {
        const RawIcon& icon = *context->default_icon;
        shell.default_icon =
            RgbaImage{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
    }
    return shell;
}

// The store plugin: the stores of the identifier, with unsaved changes written on exit.
ShellPlugin store_plugin() {
    ShellPlugin plugin;
    plugin.name = "store";
    plugin.init = [](ShellApp& app) -> Result<bool> {
        app.handle().stores = StoreRegistry::for_application(app.context().identifier);
        return true;
    };
    plugin.on_exit = [](ShellApp& app) {
        // The registry is missing if init never ran, so there may be nothing to save.
        if (app.handle().stores) app.handle().stores->save_all();
    };
    return plugin;
}

SetupParts application_setup_parts() {
    SetupParts parts;
    parts.load_stored_key = [](AppHandle& app, AppState& state) {
        // Without a store registry the key is not loaded and start-up goes on.
        if (app.stores) load_stored_vt_key(*app.stores, state);
    };
    parts.resolver_worker = resolver_worker;
    parts.connection_publisher = connection_publisher;
    parts.bandwidth_publisher = bandwidth_publisher;
    return parts;
}

}  // namespace

AppAssembly application_assembly() {
    AppAssembly assembly;
    assembly.build_context = shell_context;
    assembly.store = store_plugin();
    // Reduces the check to yes or no; the error text of a refused link is dropped here.
    assembly.link_rule = [](const std::string& path) { return shell_open_check(path).ok(); };
    assembly.commands = application_commands(run_slow_command);
    assembly.setup_parts = application_setup_parts();
    return assembly;
}

void run_application(AppAssembly assembly) {
    trace_startup("entry");
    mark_main_thread();
    ShellBuilder builder;
    builder.plugins.push_back(single_instance_plugin(handle_second_instance));
    builder.plugins.push_back(shell_open_plugin(std::move(assembly.link_rule)));
    builder.plugins.push_back(std::move(assembly.store));
    builder.plugins.push_back(notification_plugin());
    // The closure owns the setup parts, so they outlive the assembly they are moved from.
    builder.setup = [parts = std::move(assembly.setup_parts)](ShellApp& app) { return setup(app, parts); };
    builder.commands = std::move(assembly.commands);

    // Blocks until the context is complete, so the shell never gets a half-built one; a failed
    // build ends the process inside this call.
    ShellContext context = build_context_on_startup_thread(std::move(assembly.build_context));
    trace_startup("context built");
    auto app = ShellApp::build(std::move(builder), std::move(context));
    if (!app.ok()) fatal_error("error while running the application: " + app.error());
    app.value()->run();
}

void run() {
    // Installed before the other steps so that what they log already has a sink.
    log::install_stderr_sink();
    // Decided before any thread starts: capture and other users' process facts
    // go through the capture helper unless this process holds the rights itself.
    privileged::choose_capture_helper();
    run_application(application_assembly());
}

}  // namespace skd
