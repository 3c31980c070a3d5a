#pragma once
// Process sources for the fuzz targets: one known port owner, every other PID
// unreadable, a clock that moves on with every call so the refresh gate opens.
#include "capture/udp_owner.h"

namespace skd::fuzz {

inline const ProcessSources& fuzz_sources() {
    static MonoTime clock{};
    static const ProcessSources sources{
        [] {
            return std::unordered_map<std::uint16_t, std::uint32_t>{{40000, 4242}, {5353, 0}};
        },
        [](std::uint32_t pid) -> std::optional<ProcessInfo> {
            if (pid != 4242) return std::nullopt;
            return ProcessInfo{"resolver", "/usr/bin/resolver", std::nullopt, pid};
        },
        [] { return clock += std::chrono::milliseconds(10); }};
    return sources;
}

}  // namespace skd::fuzz
