#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace skd {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace skd
