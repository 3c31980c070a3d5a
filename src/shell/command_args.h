#pragma once
// Decoding one command argument from a request. Each failure answers the whole
// rejection text the page receives:
//   invalid args `{key}` for command `{command}`: {reason}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"

namespace skd::command_args {

Result<std::string> text(const CommandRequest& request, std::string_view key);
Result<bool> boolean(const CommandRequest& request, std::string_view key);
Result<std::optional<bool>> optional_boolean(const CommandRequest& request, std::string_view key);
Result<std::uint32_t> unsigned32(const CommandRequest& request, std::string_view key);
Result<std::vector<std::string>> text_list(const CommandRequest& request, std::string_view key);

// The managed state; its absence is answered with the state-not-managed text.
Result<AppState*> state(const CommandRequest& request, const AppHandle& app);

}  // namespace skd::command_args
