/*
 * Builds the application in stages and then hands control to the GLib main loop. Plugins start
 * first, then two background probes run beside GTK's own start, and their answers are collected
 * when the window is created. Page calls enter through route_call, which answers through the reply
 * object; events go the other way, posted to the loop and handed to each window. Windows are
 * changed from loop callbacks, and when the last one goes the loop ends and the process exits.
 */
#include "shell/shell_app.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/gl_renderer.h"
#include "platform/known_folders.h"
#include "platform/web_sandbox.h"
#include "shell/ipc_contract.h"
#include "shell/main_loop.h"
#include "shell/permissions.h"
#include "shell/startup_trace.h"
#include "shell/tray_icon.h"
#include "shell/web_window.h"
#include "shell/window_commands.h"
#include "util/fatal.h"

namespace skd {

struct ShellApp::Loop {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ~Loop() { g_main_loop_unref(loop); }
};

namespace {

struct PluginKey {
    std::string plugin;
    std::string command;
};

// "plugin:<plugin>|<command>"
std::optional<PluginKey> split_plugin_key(const std::string& cmd) {
    std::string_view rest(cmd);
    rest.remove_prefix(ipc::kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// This program's own connection to an X display (-1 for another kind): the
// server the sandbox's web process must reach as well.
int x_connection(GdkDisplay* display) {
    return GDK_IS_X11_DISPLAY(display) ? ConnectionNumber(gdk_x11_display_get_xdisplay(display)) : -1;
}

// WebKit's sandbox ends the whole program where it cannot start the web
// process: there the page runs without it, and says why.
Sandbox sandbox_choice(const std::shared_future<std::optional<std::string>>& bubblewrap) {
    // get() waits for the probe if it is still running. An invalid future, one that was not
    // started, counts as no obstacle.
    std::optional<std::string> obstacle = bubblewrap.valid() ? bubblewrap.get() : std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    // The display is examined only when bubblewrap itself raised no obstacle, so the first reason
    // found is the one printed.
    if (!obstacle && display)
        obstacle = platform::display_obstacle(gdk_display_get_name(display), x_connection(display));
    if (!obstacle) return Sandbox::on;
    std::fprintf(stderr, "skelvardune: the page runs without WebKit's sandbox: %s\n", obstacle->c_str());
    return Sandbox::off;
}

}  // namespace

ShellApp::ShellApp(ShellBuilder builder, ShellContext context)
    : m_builder(std::move(builder)), m_context(std::move(context)), m_loop(std::make_unique<Loop>()) {
    // The lambda keeps a bare `this`, so the handle's emit must not be used after the application
    // object is gone.
    m_handle.emit = [this](const std::string& event, const std::string& payload) {
        emit(event, payload);
        return true;
    };
    m_handle.downloads_folder = [] { return platform::downloads_folder(); };
    // The shell's own plugins come after the registered ones; their names do not collide.
    m_builder.plugins.push_back(window_plugin());
    m_builder.plugins.push_back(event_plugin());
}

ShellApp::~ShellApp() = default;

Result<std::unique_ptr<ShellApp>> ShellApp::build(ShellBuilder builder, ShellContext context) {
    std::unique_ptr<ShellApp> app(new ShellApp(std::move(builder), std::move(context)));
    // Runs before the probes and GTK start, so a plugin that ends the process here has no such
    // work to wait for.
    for (ShellPlugin& plugin : app->m_builder.plugins) {
        if (!plugin.init) continue;
        auto ready = plugin.init(*app);
        if (!ready.ok()) return Failure{"plugin " + plugin.name + ": " + ready.error()};
    }
    trace_startup("plugins ready");
    // Both probes run on their own threads while GTK starts. A std::async future waits in its
    // destructor, so the failure return below still lasts until both have finished.
    app->m_software_rendering = std::async(std::launch::async, platform::renders_in_software);
    app->m_bubblewrap = std::async(std::launch::async, platform::bubblewrap_obstacle).share();
    if (!gtk_init_check(nullptr, nullptr)) return Failure{"the display cannot be opened"};
    trace_startup("window system ready");
    return app;
}

void ShellApp::run() {
    // Deferred so that the loop is already running: g_main_loop_run marks the loop as running, so
    // a quit issued before it would be lost.
    defer_on_main_loop([this] {
        auto window = create_window();
        if (!window.ok()) fatal_error("Failed to setup app: " + window.error());
        if (m_builder.setup) {
            auto ready = m_builder.setup(*this);
            if (!ready.ok())
                fatal_error("Failed to setup app: error encountered during setup hook: " + ready.error());
        }
        trace_startup("setup done");
        // Pages load last, so the setup hook has finished before a page can send its first call.
        for (auto& entry : m_windows) entry.second->load_page();
    });
    g_main_loop_run(m_loop->loop);
    // The loop has ended, so anything an exit hook posts to it is not run any more.
    for (ShellPlugin& plugin : m_builder.plugins)
        if (plugin.on_exit) plugin.on_exit(*this);
    // _Exit does not flush stdio buffers, so pending output is written here first.
    std::fflush(nullptr);
    // Background threads are detached and still running: leave without running
    // static destructors under them.
    std::_Exit(m_exit_code);
}

Result<bool> ShellApp::create_window() {
    const std::string label = m_context.window.label;
    WebWindowHooks hooks;
    hooks.assets = m_context.assets;
    hooks.on_call = [this](IpcCall call, IpcReply reply) { route_call(call, std::move(reply)); };
    hooks.on_destroyed = [this, label] { on_window_destroyed(label); };
    const std::optional<bool> software =
        m_software_rendering.valid() ? m_software_rendering.get() : std::nullopt;
    // Only a definite yes turns compositing off; an unknown answer leaves the choice to WebKit.
    hooks.compositing = software.value_or(false) ? Compositing::off : Compositing::webkit_choice;
    trace_startup("renderer known");
    hooks.sandbox = sandbox_choice(m_bubblewrap);
    auto window = WebWindow::create(m_context.window, m_context.default_icon, std::move(hooks));
    if (!window.ok()) return Failure{window.error()};
    m_windows[label] = std::move(window.value());
    return true;
}

void ShellApp::on_window_destroyed(const std::string& label) {
    // The window object is released from the loop, not from inside its own
    // destroy signal.
    defer_on_main_loop([this, label] {
        // Erasing by label makes a repeated notice harmless to the map.
        m_windows.erase(label);
        if (m_windows.empty()) request_exit(kExitOk);
    });
}

WebWindow* ShellApp::get_window(const std::string& label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

Result<bool> ShellApp::add_tray(TraySpec spec) {
    auto tray = TrayIcon::create(*this, std::move(spec));
    if (!tray.ok()) return Failure{tray.error()};
    m_trays.push_back(std::move(tray.value()));
    return true;
}

void ShellApp::emit(const std::string& event, const std::string& json_payload) {
    // Event and payload are captured by copy, since the caller's strings may be gone when the loop
    // runs this. The window map is read there too, so a window closed in between is skipped.
    post_to_main_loop([this, event, json_payload] {
        for (auto& [label, window] : m_windows) window->dispatch_event(event, json_payload);
    });
}

void ShellApp::request_exit(int code) {
    // Stored before the quit, because run() reads it after the loop returns; with several requests
    // the last code wins.
    m_exit_code = code;
    g_main_loop_quit(m_loop->loop);
}

void ShellApp::route_call(const IpcCall& call, IpcReply reply) {
    trace_startup("call " + call.cmd);
    const std::string not_found = ipc::command_not_found_text(call.cmd);
    if (!is_plugin_command(call.cmd)) {
        // The responder holds its own copy of the reply, so a handler can answer later, after this
        // method has returned. The original stays usable for the rejection below.
        Responder respond = [reply](CommandAnswer answer) mutable {
            answer.ok ? reply.resolve(answer.text) : reply.reject(answer.text);
        };
        if (!dispatch_command(m_builder.commands, command_request(call), m_handle, respond))
            reply.reject(not_found);
        return;
    }
    // Permission is asked before the name is split or looked up, so an unknown plugin command
    // without a grant gets the refusal and not "not found". With no permission callback every
    // plugin command is refused.
    auto grant = m_context.permission
                     ? m_context.permission(call)
                     : Result<PluginGrant>(Failure{"Command " + call.cmd + " not allowed by ACL"});
    if (!grant.ok()) {
        reply.reject(grant.error());
        return;
    }
    auto key = split_plugin_key(call.cmd);
    if (!key) {
        reply.reject(not_found);
        return;
    }
    for (ShellPlugin& plugin : m_builder.plugins) {
        // The first plugin with the name and a command handler takes the call; registered plugins
        // therefore come before the shell's own. One without a handler, such as "notification", is
        // passed over and the call ends as not found.
        if (plugin.name != key->plugin || !plugin.command) continue;
        plugin.command(*this, key->command, call, grant.value(), reply);
        return;
    }
    reply.reject(not_found);
}

}  // namespace skd
