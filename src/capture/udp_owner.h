#pragma once
// Names the process that owns a local UDP port, for the DNS log. The capture
// thread answers only from the shared port map and process cache; reading the
// OS table and process facts is left to the DNS owner worker (dns_owner_worker.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "state/app_state.h"

namespace skd {

struct PortOwner {
    std::string name;
    std::uint32_t pid = 0;

    bool operator==(const PortOwner&) const = default;
};

// The outside world of the owner lookup: the OS UDP table, process facts and the
// monotonic clock. Production uses system_process_sources(); tests bring their own.
struct ProcessSources {
    // Owners of the sockets on these local ports only; ports no socket holds are absent.
    std::function<std::unordered_map<std::uint16_t, std::uint32_t>(std::span<const std::uint16_t> ports)>
        udp_owners_of_ports;
    // The same answer read port by port, without reading the whole table: for a handful of ports.
    std::function<std::unordered_map<std::uint16_t, std::uint32_t>(std::span<const std::uint16_t> ports)>
        udp_owners_of_few_ports;
    std::function<std::optional<ProcessInfo>(std::uint32_t pid)> process_info;
    std::function<MonoTime()> now;
    // When the process with that PID started (ProcessInfo::start_time): a cached
    // process of another start is not the port's owner. Unset: not checked.
    std::function<std::optional<std::uint64_t>(std::uint32_t pid)> process_start = {};
};

// udp_owners_of_ports() and process_info() of the OS layer, and MonoClock.
const ProcessSources& system_process_sources();

// What the shared maps know of a port without any OS read: the owner (nothing
// for PID 0), or nothing at all when the port is not in the map or its process
// is not cached yet.
std::optional<std::optional<PortOwner>> cached_port_owner(AppState& state, std::uint16_t port);

// How refresh_udp_owners reads: the whole table, or port by port.
enum class OwnerLookUp { kWholeTable, kPortByPort };

// Reads the owners of `ports` from the OS and adds them to the shared map,
// replacing what it held for the ports a socket holds (a port now held by another
// process's socket gets the new owner, or PID 0 when that owner was not found);
// a port no socket holds keeps what the map held. The connection build still
// replaces the whole map each cycle, which drops ports whose sockets have gone.
// Returns the ports held by a socket whose owner this reading did not find (its
// search may have been cut short: the next reading goes on with it).
std::unordered_set<std::uint16_t> refresh_udp_owners(AppState& state, std::span<const std::uint16_t> ports,
                                                     const ProcessSources& sources,
                                                     OwnerLookUp how = OwnerLookUp::kWholeTable);

// The owner of a port by the shared map (no table read), its process named from
// the process cache or, when not cached, read and cached with a stamp; a process
// that cannot be read is named "PID <n>" and left out of the cache.
std::optional<PortOwner> process_for_udp_port(AppState& state, std::uint16_t port,
                                              const ProcessSources& sources);

}  // namespace skd
