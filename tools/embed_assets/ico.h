#pragma once
// Reads one image of an icon file (.ico) whose pixels are stored as a 32-bit
// device-independent bitmap.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace skd::tools {

// The square image of `size` pixels as top-down RGBA rows; nothing (and the
// reason in `error`) when the file holds no such image in a form read here.
std::optional<std::vector<std::uint8_t>> ico_image_rgba(std::span<const std::uint8_t> ico, std::uint32_t size,
                                                        std::string& error);

}  // namespace skd::tools
