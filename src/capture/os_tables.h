#pragma once
// Snapshots of the operating system's TCP table and UDP port owners.
// Log target: skelvardune_lib::capture::diff.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/ip_helper.h"
#include "state/records.h"

namespace skd {

// Kept IPv4 rows in table order, then kept IPv6 rows in table order.
std::vector<TcpRow> tcp_table_snapshot();

// Local UDP port to owning PID; the last row of a port wins. Empty on failure.
std::unordered_map<std::uint16_t, std::uint32_t> udp_port_owners();

// The same, read through the given table calls instead of this system's.
std::vector<TcpRow> tcp_table_snapshot(const platform::IpHelper& ip_helper);
std::unordered_map<std::uint16_t, std::uint32_t> udp_port_owners(const platform::IpHelper& ip_helper);

}  // namespace skd
