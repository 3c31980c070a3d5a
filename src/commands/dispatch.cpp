#include "commands/dispatch.h"

#include <memory>
#include <tuple>
#include <type_traits>

#include "shell/command_args.h"
#include "state/json_forms.h"

namespace skd {
namespace {

struct Call {
    const CommandHandlers& handlers;
    const CommandRequest& request;
    const AppHandle& app;
};

// Parameter kinds, named by their key where the page supplies them.
struct Text {
    std::string_view key;
};
struct Bool {
    std::string_view key;
};
struct OptionalBool {
    std::string_view key;
};
struct Unsigned32 {
    std::string_view key;
};
struct TextList {
    std::string_view key;
};
struct State {};
struct Handle {};

Result<std::string> extract(const Call& c, Text p) { return command_args::text(c.request, p.key); }
Result<bool> extract(const Call& c, Bool p) { return command_args::boolean(c.request, p.key); }
Result<std::optional<bool>> extract(const Call& c, OptionalBool p) {
    return command_args::optional_boolean(c.request, p.key);
}
Result<std::uint32_t> extract(const Call& c, Unsigned32 p) {
    return command_args::unsigned32(c.request, p.key);
}
Result<std::vector<std::string>> extract(const Call& c, TextList p) {
    return command_args::text_list(c.request, p.key);
}
Result<AppState*> extract(const Call& c, State) { return command_args::state(c.request, c.app); }
Result<const AppHandle*> extract(const Call& c, Handle) { return &c.app; }

template <typename T>
T& unwrap(T& value) {
    return value;
}
template <typename T>
T& unwrap(T* pointer) {
    return *pointer;
}

CommandAnswer to_answer(const nlohmann::json& value) { return {true, dump_compact(value)}; }
template <typename Record>
CommandAnswer to_answer(const std::vector<Record>& records) {
    return {true, dump_for_page(to_json_text(records))};
}
template <typename T>
CommandAnswer to_answer(const Result<T>& result) {
    if (!result) return {false, result.error()};
    return to_answer(nlohmann::json(result.value()));
}

// Extracts every parameter in declared order; the first failure answers the
// request and the later parameters are not looked at.
template <typename Handler, typename... Params>
CommandAnswer call_handler(const Call& call, const Handler& handler, Params... params) {
    std::optional<std::string> failure;
    [[maybe_unused]] auto take = [&](auto param) {
        using Value = std::remove_cvref_t<decltype(extract(call, param).value())>;
        if (failure) return std::optional<Value>{};
        auto extracted = extract(call, param);
        if (!extracted) {
            failure = extracted.error();
            return std::optional<Value>{};
        }
        return std::optional<Value>{std::move(extracted.value())};
    };
    std::tuple values{take(params)...};  // a braced list runs left to right
    if (failure) return {false, *failure};
    return std::apply(
        [&](auto&... value) {
            if constexpr (std::is_void_v<decltype(handler(unwrap(*value)...))>) {
                handler(unwrap(*value)...);
                return CommandAnswer{true, "null"};
            } else {
                return to_answer(handler(unwrap(*value)...));
            }
        },
        values);
}

struct Command {
    std::string_view name;
    CommandAnswer (*run)(const Call&);
};

const Command kCommands[] = {
    {"get_connections", [](const Call& c) { return call_handler(c, c.handlers.get_connections, State{}); }},
    {"get_dns_log", [](const Call& c) { return call_handler(c, c.handlers.get_dns_log, State{}); }},
    {"get_adapters", [](const Call& c) { return call_handler(c, c.handlers.get_adapters); }},
    {"start_capture",
     [](const Call& c) {
         return call_handler(c, c.handlers.start_capture, Text{"adapter"}, OptionalBool{"promisc"}, State{},
                             Handle{});
     }},
    {"stop_capture", [](const Call& c) { return call_handler(c, c.handlers.stop_capture, State{}); }},
    {"get_app_status", [](const Call& c) { return call_handler(c, c.handlers.get_app_status, State{}); }},
    {"get_bandwidth", [](const Call& c) { return call_handler(c, c.handlers.get_bandwidth, State{}); }},
    {"set_vt_api_key",
     [](const Call& c) {
         return call_handler(c, c.handlers.set_vt_api_key, Text{"key"}, Handle{}, State{});
     }},
    {"get_vt_api_key", [](const Call& c) { return call_handler(c, c.handlers.get_vt_api_key, State{}); }},
    {"scan_vt",
     [](const Call& c) { return call_handler(c, c.handlers.scan_vt, Unsigned32{"pid"}, State{}); }},
    {"set_geo_enabled",
     [](const Call& c) { return call_handler(c, c.handlers.set_geo_enabled, Bool{"enabled"}, State{}); }},
    {"set_notifications_enabled",
     [](const Call& c) {
         return call_handler(c, c.handlers.set_notifications_enabled, Bool{"enabled"}, State{});
     }},
    {"set_trusted_processes",
     [](const Call& c) {
         return call_handler(c, c.handlers.set_trusted_processes, TextList{"processes"}, State{});
     }},
    {"export_data",
     [](const Call& c) {
         return call_handler(c, c.handlers.export_data, Text{"format"}, Handle{}, State{});
     }},
};

}  // namespace

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const Command& c : kCommands) out.push_back(c.name);
        return out;
    }();
    return names;
}

CommandTable command_table(CommandHandlers handlers) {
    auto shared = std::make_shared<const CommandHandlers>(std::move(handlers));
    CommandTable table;
    for (const Command& command : kCommands) {
        table.push_back({std::string(command.name),
                         [shared, run = command.run](const CommandRequest& request, const AppHandle& app,
                                                     const Responder& respond) {
                             respond(run(Call{*shared, request, app}));
                         }});
    }
    return table;
}

}  // namespace skd
