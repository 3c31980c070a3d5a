#pragma once
// One reading of all four socket tables (TCP and UDP, IPv4 and IPv6) with their
// owners, shared by the table calls of one refresh: the size query and the fill
// answer from the same reading, so a table cannot grow between them, and one
// search of the processes' descriptors names the owners of every family. The
// owners of a few UDP ports (platform::udp_owners_of_ports) come from the same
// index of owners (privileged/socket_owner_index.h), which remembers them.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/proc_net.h"

namespace skd::platform::sockets {

enum class Table { Tcp4, Tcp6, Udp4, Udp6 };
inline constexpr std::size_t kTableCount = 4;

struct SocketTables {
    // Indexed by Table; nothing for a table that could not be read.
    std::array<std::optional<std::vector<procfs::SocketEntry>>, kTableCount> entries;
    std::unordered_map<std::uint64_t, std::uint32_t> owners;  // socket inode -> PID

    const std::optional<std::vector<procfs::SocketEntry>>& rows(Table table) const {
        return entries[static_cast<std::size_t>(table)];
    }
};

// A reading stays in use this long after it was taken, for the tables not yet
// filled from it; a second fill of the same table always takes a new reading.
inline constexpr std::chrono::milliseconds kReadingReuse{200};

// Each table from netlink socket diagnostics, from /proc/net where the kernel
// refuses those; then one search of /proc/PID/fd for the owners not yet known.
SocketTables read_socket_tables();

// The reading to answer a call on `table` from: the current one while it is
// young and `table` has not been filled from it, else a new one.
std::shared_ptr<const SocketTables> reading_for(Table table);

// Records that `table` was filled from `reading`.
void note_filled(const std::shared_ptr<const SocketTables>& reading, Table table);

}  // namespace skd::platform::sockets
