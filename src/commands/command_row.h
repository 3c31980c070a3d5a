#pragma once
// One application command as one row: its name, the queue that runs it, its
// parameters (decoded from the page's argument object in the handler's declared
// order) and its handler. The route the shell is given, the choice of queue and
// what the page's contract must say of the command are all read from the row;
// the rows themselves are in commands/command_rows.h.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "state/json_forms.h"
#include "util/result.h"

namespace skd {

// The window's thread runs a command at once. A command that waits on the
// network, a child program or files goes to the waiting queue instead, which
// runs such commands one after another in the order the page sent them, so the
// window keeps painting and answering meanwhile; the page's promise is settled
// when each finishes.
enum class CommandQueue { window, waiting };

// Runs a job of the waiting queue behind the ones handed to it before.
using WaitingQueue = std::function<void(std::function<void()>)>;

// Parameter kinds. Those the page supplies carry their key and the kind's name
// in the page's contract.
namespace command_param {

struct Text {
    static constexpr std::string_view kind = "text";
    std::string_view key;
};
struct Bool {
    static constexpr std::string_view kind = "boolean";
    std::string_view key;
};
struct OptionalBool {  // absent and null are no value
    static constexpr std::string_view kind = "optionalBoolean";
    std::string_view key;
};
struct Unsigned32 {
    static constexpr std::string_view kind = "unsigned32";
    std::string_view key;
};
struct TextList {
    static constexpr std::string_view kind = "textList";
    std::string_view key;
};
struct State {};   // the managed state; its absence is answered
struct Handle {};  // the application's handle

inline Result<std::string> extract(const CommandRequest& r, const AppHandle&, Text p) {
    return command_args::text(r, p.key);
}
inline Result<bool> extract(const CommandRequest& r, const AppHandle&, Bool p) {
    return command_args::boolean(r, p.key);
}
inline Result<std::optional<bool>> extract(const CommandRequest& r, const AppHandle&, OptionalBool p) {
    return command_args::optional_boolean(r, p.key);
}
inline Result<std::uint32_t> extract(const CommandRequest& r, const AppHandle&, Unsigned32 p) {
    return command_args::unsigned32(r, p.key);
}
inline Result<std::vector<std::string>> extract(const CommandRequest& r, const AppHandle&, TextList p) {
    return command_args::text_list(r, p.key);
}
inline Result<AppState*> extract(const CommandRequest& r, const AppHandle& app, State) {
    return command_args::state(r, app);
}
inline Result<const AppHandle*> extract(const CommandRequest&, const AppHandle& app, Handle) { return &app; }

// What a parameter's extracted value is handed to the handler as.
template <typename T>
T& unwrap(T& value) {
    return value;
}
template <typename T>
T& unwrap(T* pointer) {
    return *pointer;
}

template <typename Param>
using Extracted = std::remove_cvref_t<decltype(extract(std::declval<const CommandRequest&>(),
                                                       std::declval<const AppHandle&>(), Param{})
                                                   .value())>;
template <typename Param>
using Argument = decltype(unwrap(std::declval<Extracted<Param>&>()));

template <typename Param>
constexpr bool kFromPage = requires {
    Param::kind;
};

}  // namespace command_param

// The kind of a successful answer, as the page's contract names it.
template <typename Answer>
struct AnswerKind;
template <>
struct AnswerKind<void> {
    static constexpr std::string_view name = "none";
};
template <>
struct AnswerKind<std::string> {
    static constexpr std::string_view name = "text";
};
template <>
struct AnswerKind<nlohmann::json> {  // the commands' generic values are objects
    static constexpr std::string_view name = "object";
};
template <typename Record>
struct AnswerKind<std::vector<Record>> {
    static constexpr std::string_view name = "list";
};
template <typename T>
struct AnswerKind<Result<T>> : AnswerKind<T> {};

template <auto Handler, typename... Params>
struct CommandRow {
    static constexpr auto handler = Handler;
    static_assert(std::is_invocable_v<decltype(Handler), command_param::Argument<Params>...>,
                  "a row's parameters are its handler's, in declared order");
    using Answer = std::invoke_result_t<decltype(Handler), command_param::Argument<Params>...>;

    std::string_view name;
    CommandQueue queue;
    std::tuple<Params...> params;
};

template <auto Handler, typename... Params>
constexpr CommandRow<Handler, Params...> command_row(std::string_view name, CommandQueue queue,
                                                     Params... params) {
    return {name, queue, {params...}};
}

// What the page's contract must say of a command.
struct CommandParamSpec {
    std::string_view key;
    std::string_view kind;
    bool operator==(const CommandParamSpec&) const = default;
};
struct CommandSpec {
    std::string_view name;
    CommandQueue queue = CommandQueue::window;
    std::vector<CommandParamSpec> params;  // the page's keys only, in declared order
    std::string_view answer;               // none, text, object or list
    bool operator==(const CommandSpec&) const = default;
};

template <auto Handler, typename... Params>
CommandSpec command_spec(const CommandRow<Handler, Params...>& row) {
    CommandSpec spec{
        row.name, row.queue, {}, AnswerKind<typename CommandRow<Handler, Params...>::Answer>::name};
    std::apply(
        [&](const auto&... param) {
            [[maybe_unused]] auto note = [&](const auto& p) {
                if constexpr (command_param::kFromPage<std::remove_cvref_t<decltype(p)>>)
                    spec.params.push_back({p.key, p.kind});
            };
            (note(param), ...);
        },
        row.params);
    return spec;
}

namespace command_answer {

inline CommandAnswer from(const nlohmann::json& value) { return {true, dump_compact(value)}; }
template <typename Record>
CommandAnswer from(const std::vector<Record>& records) {
    return {true, dump_for_page(to_json_text(records))};
}
template <typename T>
CommandAnswer from(const Result<T>& result) {
    if (!result) return {false, result.error()};
    return from(nlohmann::json(result.value()));
}

}  // namespace command_answer

// Extracts every parameter in declared order and calls `handler` with them; the
// first failure answers the request and the later parameters are not looked at.
template <typename Handler, typename... Params>
CommandAnswer answer_command(const CommandRequest& request, const AppHandle& app, const Handler& handler,
                             const std::tuple<Params...>& params) {
    std::optional<std::string> failure;
    [[maybe_unused]] auto take = [&](const auto& param) {
        using Value = command_param::Extracted<std::remove_cvref_t<decltype(param)>>;
        if (failure) return std::optional<Value>{};
        auto extracted = extract(request, app, param);
        if (!extracted) {
            failure = extracted.error();
            return std::optional<Value>{};
        }
        return std::optional<Value>{std::move(extracted.value())};
    };
    auto values = std::apply([&](const auto&... param) { return std::tuple{take(param)...}; }, params);
    if (failure) return {false, *failure};
    return std::apply(
        [&](auto&... value) {
            using command_param::unwrap;
            if constexpr (std::is_void_v<decltype(handler(unwrap(*value)...))>) {
                handler(unwrap(*value)...);
                return CommandAnswer{true, "null"};
            } else {
                return command_answer::from(handler(unwrap(*value)...));
            }
        },
        values);
}

// The row's route with `handler` in it: the row's own handler, or a test's.
template <typename Row, typename Handler>
CommandRoute command_route(const Row& row, Handler handler, const WaitingQueue& waiting) {
    auto run = [handler = std::move(handler), params = row.params](
                   const CommandRequest& request, const AppHandle& app, const Responder& respond) {
        respond(answer_command(request, app, handler, params));
    };
    if (row.queue == CommandQueue::window) return {std::string(row.name), std::move(run)};
    return {std::string(row.name),
            [run = std::move(run), waiting](const CommandRequest& request, const AppHandle& app,
                                            const Responder& respond) {
                waiting([run, request, app, respond] { run(request, app, respond); });
            }};
}

}  // namespace skd
