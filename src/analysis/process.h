#pragma once
// Process identity and the name tables. Log target: skelvardune_lib::analysis::process.
#include <cstdint>
#include <optional>
#include <string_view>

#include "state/enrichment.h"

namespace skd {

// Facts of the running process with that PID, or nothing when none runs.
// Blocking: may start "powershell" and wait for it.
std::optional<ProcessInfo> process_info(std::uint32_t pid);

bool is_system_process(std::string_view name);
bool is_known_process(std::string_view name);

// The icon of the lower-cased name, else the satellite antenna.
std::string_view process_icon(std::string_view name);

}  // namespace skd
