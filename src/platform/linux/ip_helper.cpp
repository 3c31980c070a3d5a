// The IP Helper table calls answered from one reading of the kernel's socket
// tables (see socket_tables.h), with owners found through the socket links in
// /proc/PID/fd.
#include "platform/ip_helper.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>

#include "platform/linux/proc_net.h"
#include "platform/linux/socket_tables.h"

namespace skd::platform {
namespace {

using procfs::SocketEntry;

// Kernel TCP state (include/net/tcp_states.h) -> Windows state number; 0 for a
// state the kernel may add later, which readers name "UNKNOWN".
constexpr std::uint32_t kWindowsTcpState[] = {
    0,                        // 0: none
    tcp_state::kEstablished,  // 1: TCP_ESTABLISHED
    tcp_state::kSynSent,      // 2: TCP_SYN_SENT
    tcp_state::kSynRcvd,      // 3: TCP_SYN_RECV
    tcp_state::kFinWait1,     // 4: TCP_FIN_WAIT1
    tcp_state::kFinWait2,     // 5: TCP_FIN_WAIT2
    tcp_state::kTimeWait,     // 6: TCP_TIME_WAIT
    tcp_state::kClosed,       // 7: TCP_CLOSE
    tcp_state::kCloseWait,    // 8: TCP_CLOSE_WAIT
    tcp_state::kLastAck,      // 9: TCP_LAST_ACK
    tcp_state::kListen,       // 10: TCP_LISTEN
    tcp_state::kClosing,      // 11: TCP_CLOSING
    tcp_state::kSynRcvd,      // 12: TCP_NEW_SYN_RECV (a request not yet accepted)
};

// The bounds check covers states past the table's end: 12 becomes kSynRcvd, 13 becomes 0.
std::uint32_t windows_state(std::uint8_t linux_state) {
    return linux_state < std::size(kWindowsTcpState) ? kWindowsTcpState[linux_state] : 0;
}

// The port's two bytes go in network order into the low half of the field: on a little-endian
// machine port 80 (0x0050) becomes 0x5000.
std::uint32_t port_field(std::uint16_t port) { return htons(port); }

// The IPv4 address sits in the first 4 of the 16 bytes; copying them unconverted keeps the byte
// order they have there.
std::uint32_t ipv4_field(const std::array<std::uint8_t, 16>& addr) {
    std::uint32_t value = 0;
    std::memcpy(&value, addr.data(), 4);
    return value;
}

// Filled by position, so the values must stay in the order in which TcpRowOwnerPid declares its
// fields.
TcpRowOwnerPid tcp_row(const SocketEntry& e, std::uint32_t pid) {
    return {windows_state(e.state),    ipv4_field(e.local_addr),  port_field(e.local_port),
            ipv4_field(e.remote_addr), port_field(e.remote_port), pid};
}

Tcp6RowOwnerPid tcp6_row(const SocketEntry& e, std::uint32_t pid) {
    // The braces zero the row, so a field not assigned below would reach the caller as 0.
    Tcp6RowOwnerPid row{};
    std::memcpy(row.local_addr, e.local_addr.data(), 16);
    row.local_port = port_field(e.local_port);
    std::memcpy(row.remote_addr, e.remote_addr.data(), 16);
    row.remote_port = port_field(e.remote_port);
    row.state = windows_state(e.state);
    row.owning_pid = pid;
    return row;
}

UdpRowOwnerPid udp_row(const SocketEntry& e, std::uint32_t pid) {
    return {ipv4_field(e.local_addr), port_field(e.local_port), pid};
}

Udp6RowOwnerPid udp6_row(const SocketEntry& e, std::uint32_t pid) {
    Udp6RowOwnerPid row{};
    std::memcpy(row.local_addr, e.local_addr.data(), 16);
    row.local_port = port_field(e.local_port);
    row.owning_pid = pid;
    return row;
}

// No inode: the kernel keeps the socket for no process (time-wait).
std::uint32_t owner_of(const sockets::SocketTables& reading, std::uint64_t inode) {
    if (inode == 0) return 0;
    auto owner = reading.owners.find(inode);
    return owner == reading.owners.end() ? kOwnerNotYetKnown : owner->second;
}

// Follows the two-call pattern of the Windows functions: a null or too small table gets
// kErrorInsufficientBuffer and a size to allocate, and a large enough one is filled with the row
// count and then the rows. make_row turns one socket and its owner into a Row. *size is changed
// only when the buffer is insufficient.
template <class Row, class MakeRow>
std::uint32_t answer_table(sockets::Table which, std::uint8_t* table, std::uint32_t* size, MakeRow make_row) {
    if (!size) return kErrorInvalidParameter;
    const auto reading = sockets::reading_for(which);
    const auto& entries = reading->rows(which);
    if (!entries) return kErrorGenFailure;
    // Leaves room for the slack rows too, so that neither size computed through bytes_for below
    // can overflow 32 bits.
    constexpr std::size_t kMaxRows =
        (std::numeric_limits<std::uint32_t>::max() - kTableHeaderSize) / sizeof(Row) - kSizeSlackRows;
    if (entries->size() > kMaxRows) return kErrorGenFailure;
    const auto bytes_for = [](std::size_t rows) {
        return static_cast<std::uint32_t>(kTableHeaderSize + rows * sizeof(Row));
    };
    // The check uses the exact size but the answer adds kSizeSlackRows, so a table that gains up
    // to that many sockets before the next call still fits.
    if (!table || *size < bytes_for(entries->size())) {
        *size = bytes_for(entries->size() + kSizeSlackRows);
        return kErrorInsufficientBuffer;
    }

    const auto count = static_cast<std::uint32_t>(entries->size());
    std::memcpy(table, &count, sizeof count);
    std::uint8_t* out = table + kTableHeaderSize;
    for (const auto& e : *entries) {
        const Row row = make_row(e, owner_of(*reading, e.inode));
        // Copied as bytes, since the caller's buffer need not be aligned for Row.
        std::memcpy(out, &row, sizeof row);
        out += sizeof row;
    }
    // Reached only when the rows were handed over, not after a size query or a failure.
    sockets::note_filled(reading, which);
    return kNoError;
}

}  // namespace

// A family other than Inet is answered with the IPv6 table.
std::uint32_t get_extended_tcp_table(std::uint8_t* table, std::uint32_t* size, AddressFamily family) {
    if (family == AddressFamily::Inet)
        return answer_table<TcpRowOwnerPid>(sockets::Table::Tcp4, table, size, tcp_row);
    return answer_table<Tcp6RowOwnerPid>(sockets::Table::Tcp6, table, size, tcp6_row);
}

std::uint32_t get_extended_udp_table(std::uint8_t* table, std::uint32_t* size, AddressFamily family) {
    if (family == AddressFamily::Inet)
        return answer_table<UdpRowOwnerPid>(sockets::Table::Udp4, table, size, udp_row);
    return answer_table<Udp6RowOwnerPid>(sockets::Table::Udp6, table, size, udp6_row);
}

}  // namespace skd::platform
