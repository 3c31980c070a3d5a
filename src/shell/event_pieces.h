#pragma once
// How a long event payload is cut into the pieces it travels into the page in
// (see event_delivery.h).
#include <cstddef>
#include <string_view>

namespace skd {

// Payload bytes a piece carries at most. A 4 MB round of both lists went into
// the page with frame gaps of 45-80 ms while the list scrolled; in 256 KiB
// pieces no gap passed 41 ms, about one frame's work more than without updates.
inline constexpr std::size_t kEventPieceBytes = 256 * 1024;

// Where the piece of `payload` that starts at `start` ends: at most `limit`
// bytes on, and never inside a UTF-8 sequence, so each piece is valid text of
// its own. `payload` must be valid UTF-8.
std::size_t piece_end(std::string_view payload, std::size_t start, std::size_t limit);

}  // namespace skd
