#pragma once
// Names the process that owns a local UDP port, for the DNS log. Answers from the
// shared port map, re-reads the OS table only on a miss and at most once per
// kUdpOwnerRefreshGate, and shares the process cache with the connection build.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "state/app_state.h"

namespace skd {

inline constexpr std::chrono::milliseconds kUdpOwnerRefreshGate{15};

struct PortOwner {
    std::string name;
    std::uint32_t pid = 0;

    bool operator==(const PortOwner&) const = default;
};

// The outside world of the owner lookup: the OS UDP table, process facts and the
// monotonic clock. Production uses system_process_sources(); tests bring their own.
struct ProcessSources {
    std::function<std::unordered_map<std::uint16_t, std::uint32_t>()> udp_port_owners;
    std::function<std::optional<ProcessInfo>(std::uint32_t pid)> process_info;
    std::function<MonoTime()> now;
};

// udp_port_owners() and process_info() of the OS layer, and MonoClock.
const ProcessSources& system_process_sources();

std::optional<PortOwner> process_for_udp_port(AppState& state, std::uint16_t port,
                                              const ProcessSources& sources);

}  // namespace skd
