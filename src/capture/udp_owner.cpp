#include "capture/udp_owner.h"

namespace skd {
namespace {

std::optional<std::uint32_t> mapped_pid(AppState& state, std::uint16_t port) {
    auto owners = state.udp_owners.lock();
    auto it = owners->find(port);
    if (it == owners->end()) return std::nullopt;
    return it->second;
}

struct CachedProcess {
    std::string name;
    std::uint64_t start_time = 0;
};

std::optional<CachedProcess> cached_process(AppState& state, std::uint32_t pid) {
    auto processes = state.processes.lock();
    auto it = processes->find(pid);
    if (it == processes->end()) return std::nullopt;
    return CachedProcess{it->second.name, it->second.start_time};
}

bool reused(const ProcessSources& sources, std::uint32_t pid, std::uint64_t cached_start) {
    if (cached_start == 0 || !sources.process_start) return false;
    const auto start = sources.process_start(pid);
    return start && *start != cached_start;
}

std::optional<std::string> cached_name(AppState& state, std::uint32_t pid) {
    auto process = cached_process(state, pid);
    if (!process) return std::nullopt;
    return std::move(process->name);
}

}  // namespace

std::optional<std::optional<PortOwner>> cached_port_owner(AppState& state, std::uint16_t port) {
    auto pid = mapped_pid(state, port);
    if (!pid || *pid == kOwnerNotYetKnown) return std::nullopt;
    if (*pid == 0) return std::optional<PortOwner>{};
    auto name = cached_name(state, *pid);
    if (!name) return std::nullopt;
    return PortOwner{std::move(*name), *pid};
}

std::unordered_set<std::uint16_t> refresh_udp_owners(AppState& state, std::span<const std::uint16_t> ports,
                                                     const ProcessSources& sources, OwnerLookUp how) {
    auto fresh = how == OwnerLookUp::kPortByPort ? sources.udp_owners_of_few_ports(ports)
                                                 : sources.udp_owners_of_ports(ports);
    std::unordered_set<std::uint16_t> unnamed;
    auto owners = state.udp_owners.lock();
    // A socket whose owner the reading did not find leaves the port without
    // owner: it may be another process's socket than the one the map knew, and
    // the owners of sockets found before are remembered by the reading itself.
    for (const auto& [port, pid] : fresh) {
        owners->insert_or_assign(port, pid);
        if (pid == 0 || pid == kOwnerNotYetKnown) unnamed.insert(port);
    }
    return unnamed;
}

std::optional<PortOwner> process_for_udp_port(AppState& state, std::uint16_t port,
                                              const ProcessSources& sources) {
    auto pid = mapped_pid(state, port);
    if (!pid || *pid == 0 || *pid == kOwnerNotYetKnown) return std::nullopt;
    // The cached process is the port's owner unless its PID now belongs to a later
    // process (one that sent and ended meanwhile is still named).
    if (auto cached = cached_process(state, *pid); cached && !reused(sources, *pid, cached->start_time))
        return PortOwner{std::move(cached->name), *pid};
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
