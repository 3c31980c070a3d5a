#pragma once
// The kernel's socket tables through netlink socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag dumps: the interface `ss` uses). A dump walks
// the kernel's hash once and streams rows, where a /proc/net read formats and
// re-walks the table per page of text.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/proc_net.h"

namespace skd::platform::sock_diag {

enum class Protocol { Tcp, Udp };

// Every socket of one protocol and family, in the rows /proc/net gives for it
// (kernel state numbers, network-order address bytes, host-order ports, inode 0
// for sockets no descriptor holds). Nothing when the kernel refuses the dump
// (no diagnostics module, netlink blocked), so the caller can read /proc instead.
// With `local_port`, only the sockets bound to that local port: the kernel
// filters, so the answer is a few rows however large the table.
std::optional<std::vector<procfs::SocketEntry>> dump(Protocol protocol, AddressFamily family,
                                                     std::optional<std::uint16_t> local_port = std::nullopt);

}  // namespace skd::platform::sock_diag
