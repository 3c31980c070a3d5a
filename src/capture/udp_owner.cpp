#include "capture/udp_owner.h"

namespace skd {
namespace {

std::optional<std::uint32_t> find_port(const std::unordered_map<std::uint16_t, std::uint32_t>& owners,
                                       std::uint16_t port) {
    auto it = owners.find(port);
    if (it == owners.end()) return std::nullopt;
    return it->second;
}

// On a miss the OS table is read again, unless the last read is younger than the
// gate: a burst of DNS messages on unknown ports then costs one table read, and a
// miss inside the window answers nothing rather than wait.
std::optional<std::uint32_t> refresh_and_find(AppState& state, std::uint16_t port,
                                              const ProcessSources& sources) {
    {
        auto refreshed = state.udp_owners_refreshed.lock();
        MonoTime now = sources.now();
        if (now - *refreshed < kUdpOwnerRefreshGate) return std::nullopt;
        *refreshed = now;
    }
    auto fresh = sources.udp_port_owners();
    auto pid = find_port(fresh, port);
    state.udp_owners.set(std::move(fresh));
    return pid;
}

}  // namespace

std::optional<PortOwner> process_for_udp_port(AppState& state, std::uint16_t port,
                                              const ProcessSources& sources) {
    auto pid = find_port(*state.udp_owners.lock(), port);
    if (!pid) pid = refresh_and_find(state, port, sources);
    if (!pid || *pid == 0) return std::nullopt;

    {
        auto processes = state.processes.lock();
        if (auto it = processes->find(*pid); it != processes->end()) return PortOwner{it->second.name, *pid};
    }
    // Read without any lock held: the connection build may add the same PID
    // meanwhile, and the later insert wins.
    auto info = sources.process_info(*pid);
    if (!info) return PortOwner{"PID " + std::to_string(*pid), *pid};
    PortOwner owner{info->name, *pid};
    state.processes.lock()->insert_or_assign(*pid, std::move(*info));
    state.process_stamps.lock()->insert_or_assign(*pid, sources.now());
    return owner;
}

}  // namespace skd
