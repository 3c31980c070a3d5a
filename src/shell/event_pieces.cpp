#include "shell/event_pieces.h"

#include <algorithm>

namespace skd {

std::size_t piece_end(std::string_view payload, std::size_t start, std::size_t limit) {
    std::size_t end = std::min(payload.size(), start + std::max<std::size_t>(limit, 1));
    const auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(payload[at]) & 0xC0) == 0x80;
    };
    std::size_t cut = end;
    while (cut > start && cut < payload.size() && continues(cut)) --cut;
    if (cut > start) return cut;
    // A limit shorter than one character: the piece holds that character whole.
    while (end < payload.size() && continues(end)) ++end;
    return end;
}

}  // namespace skd
