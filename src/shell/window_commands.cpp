/*
 * Carries out the window and event commands that the page sends over IPC. window_command finds the
 * command's row in a fixed table and runs it on the window named by the call's label, while
 * event_command treats its three commands directly and needs no window. Arguments are decoded
 * before anything is acted on, so a call with bad arguments changes nothing. Each path settles the
 * reply once, with JSON text on success or an error text on failure.
 */
#include "shell/window_commands.h"

#include <map>
#include <utility>

#include "shell/command_args.h"
#include "shell/ipc_contract.h"
#include "shell/shell_app.h"
#include "shell/web_window.h"

namespace skd {
namespace {

using nlohmann::json;

// Two numbers of one call, each decoded by the shell's one argument decoder.
Result<std::pair<double, double>> number_pair(const IpcCall& call, std::string_view first,
                                              std::string_view second) {
    // Decoding stops at the first failure, so when both arguments are bad the error concerns
    // `first` alone.
    const CommandRequest request = command_request(call);
    auto a = command_args::number(request, first);
    if (!a) return Failure{a.error()};
    auto b = command_args::number(request, second);
    if (!b) return Failure{b.error()};
    return std::pair{a.value(), b.value()};
}

using WindowOp = void (*)(WebWindow& window, const IpcCall& call, IpcReply& reply);

void answer_null(IpcReply& reply) { reply.resolve("null"); }

// One row per window command; every row answers through `reply`.
const std::map<std::string, WindowOp, std::less<>>& window_ops() {
    // Built on the first call and constant afterwards. The lambdas capture nothing, which is what
    // lets them convert to plain WindowOp pointers. The close row answers before it closes,
    // because the reply is meant for the page in that very window; hide, show and the other rows
    // that change the window act first and then answer.
    static const std::map<std::string, WindowOp, std::less<>> ops = {
        {"start_dragging",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
             auto started = w.start_dragging();
             // The window manager move can fail, so its error text goes to the page in place of
             // null.
             started.ok() ? answer_null(r) : r.reject(started.error());
         }},
        {"hide", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.hide(), answer_null(r); }},
        {"show", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.show(), answer_null(r); }},
        {"close", [](WebWindow& w, const IpcCall&, IpcReply& r) { answer_null(r), w.close(); }},
        {"minimize", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.minimize(), answer_null(r); }},
        {"set_focus", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.focus(), answer_null(r); }},
        {"toggle_maximize",
         [](WebWindow& w, const IpcCall&, IpcReply& r) { w.toggle_maximize(), answer_null(r); }},
        {"internal_toggle_maximize",
         [](WebWindow& w, const IpcCall&, IpcReply& r) { w.toggle_maximize(), answer_null(r); }},
        {"set_size",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             auto size = number_pair(c, "width", "height");
             if (!size) return r.reject(size.error());
             auto [width, height] = size.value();
             // Zero is refused along with negative sizes. The error names one argument, width
             // first: 0 by -5 reports "width", 800 by 0 reports "height".
             if (width <= 0 || height <= 0)
                 return r.reject(command_args::invalid(command_request(c), width <= 0 ? "width" : "height",
                                                       "expected a positive number"));
             w.set_size({width, height});
             answer_null(r);
         }},
        {"set_position",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             // Unlike a size, a position may be zero or negative and is passed on as decoded.
             auto at = number_pair(c, "x", "y");
             if (!at) return r.reject(at.error());
             w.set_position(at.value().first, at.value().second);
             answer_null(r);
         }},
        {"set_always_on_top",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             auto value = command_args::boolean(command_request(c), "value");
             if (!value) return r.reject(value.error());
             w.set_always_on_top(value.value());
             answer_null(r);
         }},
        {"scale_factor",
         [](WebWindow& w, const IpcCall&, IpcReply& r) { r.resolve(json(w.scale_factor()).dump()); }},
        {"outer_position",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
             auto at = w.outer_position();
             r.resolve(json{{"x", at.x}, {"y", at.y}}.dump());
         }},
        {"available_monitors",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
             // Starting from an explicit array makes an empty monitor list serialize as [] and not
             // as null.
             json list = json::array();
             for (const MonitorInfo& m : w.available_monitors()) {
                 list.push_back({{"name", m.name},
                                 {"position", {{"x", m.position.x}, {"y", m.position.y}}},
                                 {"size", {{"width", m.width}, {"height", m.height}}},
                                 {"scaleFactor", m.scale_factor}});
             }
             r.resolve(list.dump());
         }},
    };
    return ops;
}

void window_command(ShellApp& app, const std::string& command, const IpcCall& call, const PluginGrant&,
                    IpcReply& reply) {
    auto op = window_ops().find(command);
    // The command is checked before the window, so an unknown command is reported as such even
    // when the label matches no window.
    if (op == window_ops().end()) return reply.reject(ipc::command_not_found_text(call.cmd));
    WebWindow* window = app.get_window(call.window_label);
    if (!window) return reply.reject("window not found");
    op->second(*window, call, reply);
}

// Listeners live in the page's bridge, which hands each event to the listeners
// of its name; listen and unlisten only pass the permission check.
void event_command(ShellApp& app, const std::string& command, const IpcCall& call, const PluginGrant&,
                   IpcReply& reply) {
    if (command != "listen" && command != "unlisten" && command != "emit")
        return reply.reject(ipc::command_not_found_text(call.cmd));
    // The event name is required for all three commands, although listen and unlisten make no
    // further use of it.
    auto event = command_args::text(command_request(call), "event");
    if (!event) return reply.reject(event.error());
    if (command == "emit") {
        // A missing payload becomes JSON null, so the event is still emitted, with the text
        // "null".
        const json payload = call.args.contains("payload") ? call.args["payload"] : json();
        app.emit(event.value(), payload.dump());
    }
    answer_null(reply);
}

}  // namespace

ShellPlugin window_plugin() { return ShellPlugin{"window", nullptr, window_command, nullptr}; }

ShellPlugin event_plugin() { return ShellPlugin{"event", nullptr, event_command, nullptr}; }

}  // namespace skd
