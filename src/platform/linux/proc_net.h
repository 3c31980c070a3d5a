#pragma once
// Reader of the kernel's socket tables in /proc/net (the fallback where the
// socket-diagnostics netlink dump is refused).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ip_helper.h"

namespace skd::platform::procfs {

struct SocketEntry {
    std::array<std::uint8_t, 16> local_addr{};  // network order; IPv4 uses the first 4 bytes
    std::uint16_t local_port = 0;               // host order
    std::array<std::uint8_t, 16> remote_addr{};
    std::uint16_t remote_port = 0;
    std::uint8_t state = 0;   // the kernel's TCP state number (UDP sockets carry one too)
    std::uint64_t inode = 0;  // 0 for sockets no descriptor holds (time-wait)
};

// The rows of /proc/net/{tcp,udp} (Inet) or /proc/net/{tcp6,udp6} (Inet6) text.
// The heading line and lines that do not parse are skipped.
std::vector<SocketEntry> parse_proc_net(std::string_view text, AddressFamily family);

}  // namespace skd::platform::procfs
