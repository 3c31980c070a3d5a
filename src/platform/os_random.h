#pragma once
// The operating system's cryptographic random source.
#include <cstdint>
#include <span>

namespace skd::platform {

// Fills `out` completely; false when the source cannot be read.
bool fill_os_random(std::span<std::uint8_t> out);

}  // namespace skd::platform
