#pragma once
// Process sources for the fuzz targets: one known port owner, every other PID
// unreadable, a clock that moves on with every call.
#include "capture/udp_owner.h"

namespace skd::fuzz {

inline const ProcessSources& fuzz_sources() {
    static MonoTime clock{};
    static const auto owners_of = [](std::span<const std::uint16_t> ports) {
        std::unordered_map<std::uint16_t, std::uint32_t> owners;
        for (auto port : ports)
            if (port == 40000 || port == 5353) owners.insert_or_assign(port, port == 40000 ? 4242u : 0u);
        return owners;
    };
    static const ProcessSources sources{
        owners_of, owners_of,
        [](std::uint32_t pid) -> std::optional<ProcessInfo> {
            if (pid != 4242) return std::nullopt;
            return ProcessInfo{"resolver", "/usr/bin/resolver", std::nullopt, pid};
        },
        [] { return clock += std::chrono::milliseconds(10); }};
    return sources;
}

}  // namespace skd::fuzz
