#pragma once
// Snapshots of the operating system's TCP table and UDP port owners.
// Log target: skelvardune_lib::capture::diff.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "state/records.h"

namespace skd {

// Kept IPv4 rows in table order, then kept IPv6 rows in table order.
std::vector<TcpRow> tcp_table_snapshot();

// Local UDP port to owning PID; the last row of a port wins. Empty on failure.
std::unordered_map<std::uint16_t, std::uint32_t> udp_port_owners();

}  // namespace skd
