#include "shell/window_commands.h"

#include <map>
#include <optional>

#include "shell/shell_app.h"
#include "shell/web_window.h"

namespace skd {
namespace {

using nlohmann::json;

std::optional<double> number_arg(const IpcCall& call, const char* key) {
    if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_number()) return std::nullopt;
    return call.args[key].get<double>();
}

std::string missing(const IpcCall& call, const char* what) { return "invalid args for " + call.cmd + ": " + what; }

using WindowOp = void (*)(WebWindow& window, const IpcCall& call, IpcReply& reply);

void answer_null(IpcReply& reply) { reply.resolve("null"); }

// One row per window command; every row answers through `reply`.
const std::map<std::string, WindowOp, std::less<>>& window_ops() {
    static const std::map<std::string, WindowOp, std::less<>> ops = {
        {"start_dragging",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
             auto started = w.start_dragging();
             started.ok() ? answer_null(r) : r.reject(started.error());
         }},
        {"hide", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.hide(), answer_null(r); }},
        {"show", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.show(), answer_null(r); }},
        {"close", [](WebWindow& w, const IpcCall&, IpcReply& r) { answer_null(r), w.close(); }},
        {"minimize", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.minimize(), answer_null(r); }},
        {"set_focus", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.focus(), answer_null(r); }},
        {"toggle_maximize", [](WebWindow& w, const IpcCall&, IpcReply& r) { w.toggle_maximize(), answer_null(r); }},
        {"internal_toggle_maximize",
         [](WebWindow& w, const IpcCall&, IpcReply& r) { w.toggle_maximize(), answer_null(r); }},
        {"set_size",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             auto width = number_arg(c, "width");
             auto height = number_arg(c, "height");
             if (!width || !height || *width <= 0 || *height <= 0)
                 return r.reject(missing(c, "positive \"width\" and \"height\""));
             w.set_size({*width, *height});
             answer_null(r);
         }},
        {"set_position",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             auto x = number_arg(c, "x");
             auto y = number_arg(c, "y");
             if (!x || !y) return r.reject(missing(c, "numbers \"x\" and \"y\""));
             w.set_position(*x, *y);
             answer_null(r);
         }},
        {"set_always_on_top",
         [](WebWindow& w, const IpcCall& c, IpcReply& r) {
             if (!c.args.is_object() || !c.args.contains("value") || !c.args["value"].is_boolean())
                 return r.reject(missing(c, "a boolean \"value\""));
             w.set_always_on_top(c.args["value"].get<bool>());
             answer_null(r);
         }},
        {"scale_factor", [](WebWindow& w, const IpcCall&, IpcReply& r) { r.resolve(json(w.scale_factor()).dump()); }},
        {"outer_position",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
             auto at = w.outer_position();
             r.resolve(json{{"x", at.x}, {"y", at.y}}.dump());
         }},
        {"available_monitors",
         [](WebWindow& w, const IpcCall&, IpcReply& r) {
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
    if (op == window_ops().end()) return reply.reject("Command " + call.cmd + " not found");
    WebWindow* window = app.get_window(call.window_label);
    if (!window) return reply.reject("window not found");
    op->second(*window, call, reply);
}

// Listeners live in the page's bridge, which hands each event to the listeners
// of its name; listen and unlisten only pass the permission check.
void event_command(ShellApp& app, const std::string& command, const IpcCall& call, const PluginGrant&,
                   IpcReply& reply) {
    const bool named = call.args.is_object() && call.args.contains("event") && call.args["event"].is_string();
    if (command != "listen" && command != "unlisten" && command != "emit")
        return reply.reject("Command " + call.cmd + " not found");
    if (!named) return reply.reject(missing(call, "a text \"event\""));
    if (command == "emit") {
        const json payload = call.args.contains("payload") ? call.args["payload"] : json();
        app.emit(call.args["event"].get<std::string>(), payload.dump());
    }
    answer_null(reply);
}

}  // namespace

ShellPlugin window_plugin() { return ShellPlugin{"window", nullptr, window_command, nullptr}; }

ShellPlugin event_plugin() { return ShellPlugin{"event", nullptr, event_command, nullptr}; }

}  // namespace skd
