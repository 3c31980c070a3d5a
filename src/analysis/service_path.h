#pragma once
// The image path of the Windows service a process hosts, asked of PowerShell,
// for processes whose executable path the system withholds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skd {

// Nothing when PowerShell cannot start, names no service, or names nothing
// that exists on disk. Blocking: waits for PowerShell to end.
std::optional<std::string> service_image_path(std::uint32_t pid);

// The path in a service's PathName text (already trimmed): the quoted part of
// a quoted text, else the text before the first " /", else before the first " -".
std::string_view service_path_candidate(std::string_view path_name);

}  // namespace skd
