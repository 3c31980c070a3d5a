/*
 * Creates the shared state, puts up the tray icon and starts the background threads. The state is
 * reachable through the application handle and is also given directly to the resolver thread,
 * which receives addresses over a channel whose sending end is kept in the state.
 */
#include "app/setup.h"

#include <utility>

#include "app/tray_handlers.h"
#include "shell/shell_app.h"
#include "util/fatal.h"

namespace skd {
namespace {

TraySpec tray_spec(const RgbaImage& icon) {
    TraySpec spec;
    spec.icon = icon;
    spec.tooltip = kTrayTooltip;
    spec.menu = {{"show", "Show Skelvardune", true}, {"", "", true}, {"quit", "Quit", true}};
    spec.menu_on_left_click = false;
    spec.on_menu = handle_tray_menu;
    spec.on_event = handle_tray_click;
    return spec;
}

void start_threads(const AppHandle& handle, const std::shared_ptr<AppState>& state,
                   Receiver<std::string> addresses, const SetupParts& parts) {
    // Behind a shared pointer the receiver leaves the closure copyable; the worker then moves it
    // out, so this closure can serve one run only.
    auto receiver = std::make_shared<Receiver<std::string>>(std::move(addresses));
    spawn_detached("resolver", [worker = parts.resolver_worker, receiver, state] {
        if (worker) worker(std::move(*receiver), state);
    });
    // The handle is captured by value because the detached thread outlives the reference passed
    // in.
    spawn_detached("connections", [publisher = parts.connection_publisher, handle] {
        if (publisher) publisher(handle);
    });
    spawn_detached("bandwidth", [publisher = parts.bandwidth_publisher, handle] {
        if (publisher) publisher(handle);
    });
}

}  // namespace

Result<bool> setup(ShellApp& app, const SetupParts& parts) {
    auto state = create_app_state();
    // Must come before start_threads, whose closures copy the handle: a copy made earlier would
    // lack the state.
    app.handle().managed_state = state;

    if (parts.load_stored_key) parts.load_stored_key(app.handle(), *state);

    const auto& icon = app.context().default_icon;
    if (!icon) fatal_error("the application has no default window icon");
    auto tray = app.add_tray(tray_spec(*icon));
    // Returning here leaves no thread running, as they start only after the tray exists.
    if (!tray.ok()) return Failure{tray.error()};

    auto [sender, receiver] = make_channel<std::string>();
    // The sender is in place before any thread that uses the state begins.
    state->resolver_tx.set(std::move(sender));

    start_threads(app.handle(), state, std::move(receiver), parts);
    return true;
}

}  // namespace skd
