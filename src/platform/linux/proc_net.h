#pragma once
// Readers of the kernel's socket tables in /proc/net and of the socket
// descriptors that processes hold in /proc/PID/fd.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// The whole content of a file, read to its end (/proc files report size 0).
// Nothing on failure, with errno's value in `error`.
std::optional<std::string> read_whole_file(const char* path, int& error);

// The target of a symbolic link; nothing on failure, with errno set.
std::optional<std::string> read_link(const std::string& path);

// Socket inode -> PID of the first process under `proc_root` (in directory
// order, ascending PIDs on Linux) holding a descriptor for it; only the inodes
// in `wanted` are looked for. Processes whose descriptors cannot be read are
// passed over, so their sockets stay without owner.
std::unordered_map<std::uint64_t, std::uint32_t> socket_owners(
    const std::unordered_set<std::uint64_t>& wanted, const char* proc_root = "/proc");

// The same for sockets just opened, looked for where they are likely: first in
// the processes `first` (those that held sockets before), then in the others
// newest first (highest PID first). A socket that two processes hold is named
// after the first one looked at.
std::unordered_map<std::uint64_t, std::uint32_t> socket_owners_searching(
    const std::unordered_set<std::uint64_t>& wanted, const std::vector<std::uint32_t>& first,
    const char* proc_root = "/proc");

}  // namespace skd::platform::procfs
