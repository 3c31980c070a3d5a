#pragma once
// The operating system's TCP and UDP tables with owning PIDs, in the call shape
// and row layout of the Windows IP Helper (GetExtendedTcpTable with
// TCP_TABLE_OWNER_PID_ALL, GetExtendedUdpTable with UDP_TABLE_OWNER_PID), so the
// reader's size-query-then-fill logic is the same on every system.
//
// A call with no buffer, or with a size too small for the table, stores the size
// needed (with room for kSizeSlackRows more rows) and answers
// kErrorInsufficientBuffer; a call with a large enough buffer fills it and answers
// kNoError. The buffer holds a 32-bit row count followed by
// the rows, packed, in host byte order except where a field says otherwise.
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>

namespace skd::platform {

inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

enum class AddressFamily { Inet, Inet6 };

// TCP state values as Windows numbers them (MIB_TCP_STATE).
namespace tcp_state {
inline constexpr std::uint32_t kClosed = 1;
inline constexpr std::uint32_t kListen = 2;
inline constexpr std::uint32_t kSynSent = 3;
inline constexpr std::uint32_t kSynRcvd = 4;
inline constexpr std::uint32_t kEstablished = 5;
inline constexpr std::uint32_t kFinWait1 = 6;
inline constexpr std::uint32_t kFinWait2 = 7;
inline constexpr std::uint32_t kCloseWait = 8;
inline constexpr std::uint32_t kClosing = 9;
inline constexpr std::uint32_t kLastAck = 10;
inline constexpr std::uint32_t kTimeWait = 11;
inline constexpr std::uint32_t kDeleteTcb = 12;
}  // namespace tcp_state

// The owning PID of a row whose socket some process holds but whose process is
// not found yet (Linux finds owners by searching the processes' descriptors).
// Windows always reports the owner; no real PID has this value. PID 0 stays for
// a row the system reports no process for (a connection in time-wait).
inline constexpr std::uint32_t kOwnerNotYetKnown = 0xFFFFFFFFu;

// Row records. Addresses are the stored network-order bytes (an IPv4 address as
// the four bytes of a 32-bit field); a port field's low 16 bits hold the port in
// network byte order (htons), the upper 16 bits are zero. Scope ids are zero.
struct TcpRowOwnerPid {  // MIB_TCPROW_OWNER_PID
    std::uint32_t state;
    std::uint32_t local_addr;
    std::uint32_t local_port;
    std::uint32_t remote_addr;
    std::uint32_t remote_port;
    std::uint32_t owning_pid;
};

struct Tcp6RowOwnerPid {  // MIB_TCP6ROW_OWNER_PID
    std::uint8_t local_addr[16];
    std::uint32_t local_scope_id;
    std::uint32_t local_port;
    std::uint8_t remote_addr[16];
    std::uint32_t remote_scope_id;
    std::uint32_t remote_port;
    std::uint32_t state;
    std::uint32_t owning_pid;
};

struct UdpRowOwnerPid {  // MIB_UDPROW_OWNER_PID
    std::uint32_t local_addr;
    std::uint32_t local_port;
    std::uint32_t owning_pid;
};

struct Udp6RowOwnerPid {  // MIB_UDP6ROW_OWNER_PID
    std::uint8_t local_addr[16];
    std::uint32_t local_scope_id;
    std::uint32_t local_port;
    std::uint32_t owning_pid;
};

static_assert(sizeof(TcpRowOwnerPid) == 24 && sizeof(Tcp6RowOwnerPid) == 56);
static_assert(sizeof(UdpRowOwnerPid) == 12 && sizeof(Udp6RowOwnerPid) == 28);

// Bytes before the first row: the 32-bit row count.
inline constexpr std::uint32_t kTableHeaderSize = 4;

// Rows of room that a size answer adds. On Linux a table read takes milliseconds
// (the kernel walks its whole socket hash), a window in which a busy machine
// opens connections; without room the filling call would often fail.
inline constexpr std::uint32_t kSizeSlackRows = 64;

// `table` may be null for the size query. Rows come in the system's own order
// (the Windows calls' sort argument is always false here, so it is left out).
using TableCall =
    std::function<std::uint32_t(std::uint8_t* table, std::uint32_t* size, AddressFamily family)>;

// The two table calls. The table readers take one of these, so a test can put
// a table of its choosing (or one that changes between the calls) in front of them.
struct IpHelper {
    TableCall get_extended_tcp_table;
    TableCall get_extended_udp_table;
};

// This system's tables.
std::uint32_t get_extended_tcp_table(std::uint8_t* table, std::uint32_t* size, AddressFamily family);
std::uint32_t get_extended_udp_table(std::uint8_t* table, std::uint32_t* size, AddressFamily family);

const IpHelper& system_ip_helper();

// Local UDP port -> owning PID for the sockets on `ports` only, by the rule of a
// whole UDP table read: IPv4 rows, then IPv6 rows, the last row of a port wins,
// PID 0 for a socket whose owner is not found; a table that cannot be read adds
// nothing. A few ports cost far less than the whole table: only processes that
// hold one of their sockets are looked for, not every socket's owner.
std::unordered_map<std::uint16_t, std::uint32_t> udp_owners_of_ports(std::span<const std::uint16_t> ports);

// The same answer for a handful of ports, read port by port with the kernel
// filtering on the local port: no table is walked or copied here, so a look-up
// costs about as much with 30,000 sockets as with ten. The owner search is the
// same (privileged/socket_owner_index.h).
std::unordered_map<std::uint16_t, std::uint32_t> udp_owners_of_few_ports(
    std::span<const std::uint16_t> ports);

}  // namespace skd::platform
