#pragma once
// DNS messages seen on UDP port 53 become entries of the DNS log, and the
// addresses of their A and AAAA answers name those addresses in the host-name cache.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/dns_owner_worker.h"
#include "capture/udp_owner.h"
#include "state/app_state.h"

namespace skd {

// Process-wide; each new entry takes its value and adds 1, so two entries of one
// domain in the same millisecond still get different ids.
extern std::atomic<std::uint64_t> dns_entry_counter;

// Name of a question type of the log ("A", "AAAA", "All", ...); empty for others.
std::string_view dns_type_name(std::uint16_t type);

// One message to one entry; nothing when the message is rejected, has no question
// or asks for the root name. Puts every A/AAAA answer address into `host_names`
// under the asked name; the caller holds the cache's lock.
std::optional<DnsEntry> parse_dns_response(std::span<const std::uint8_t> payload,
                                           LruCache<std::string, std::string>& host_names,
                                           const std::optional<PortOwner>& owner);

// An entry's process and PID: the owner's, or "—" and 0 without one.
void set_dns_owner(DnsEntry& entry, const std::optional<PortOwner>& owner);

// Appends to the back of the log, the oldest entry leaving a full log first.
void append_dns_entry(AppState& state, DnsEntry entry);

// The DNS step of the frame decoder: parse under the host-name lock; an entry
// whose owner the shared maps name goes straight to the log, others (and every
// entry behind one still waiting) go to `owners`, which never makes this wait.
void log_dns_message(AppState& state, std::span<const std::uint8_t> payload, std::uint16_t source_port,
                     std::uint16_t destination_port, bool source_local, bool destination_local,
                     DnsOwnerWorker& owners);

}  // namespace skd
