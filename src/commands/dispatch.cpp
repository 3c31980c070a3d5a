/*
 * Gives the shared route builder each row's own handler, and builds the contract specs once, on
 * the first call, for later callers to share.
 */
#include "commands/dispatch.h"

namespace skd {

CommandTable application_commands(const WaitingQueue& waiting) {
    return command_table([](const auto& row) { return std::remove_cvref_t<decltype(row)>::handler; },
                         waiting);
}

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = std::apply(
        [](const auto&... row) { return std::vector<CommandSpec>{command_spec(row)...}; }, kCommandRows);
    return specs;
}

}  // namespace skd
