/*
 * Turns the system's raw TCP and UDP owner tables into connection rows and a port-to-PID map. For
 * each address family a table is fetched as bytes, its row count is checked against the buffer,
 * and its rows are then converted one by one, for TCP after a filter on state and remote address.
 * IPv4 is read before IPv6, which fixes the order of the TCP rows and decides which owner of a
 * shared UDP port stays. The families fail separately: a failed read gives no rows but does not
 * stop the other. No state is kept between calls.
 */
#include "capture/os_tables.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/address_text.h"
#include "util/log.h"

namespace skd {
namespace {

// If the two differed, the marker for an owner not yet known would pass as a real PID in code that
// tests for skd's own constant, such as the UDP owner lookup.
static_assert(platform::kOwnerNotYetKnown == kOwnerNotYetKnown, "rows carry the tables' PID as it comes");

using platform::AddressFamily;
using Table = std::vector<std::uint8_t>;

// The Windows pattern: learn the size, then fill a buffer of that size. There is
// no retry; a table that grew in between costs this family's rows for this call.
std::optional<Table> read_table(const platform::TableCall& call, AddressFamily family,
                                std::string_view failure_message) {
    std::uint32_t size = 0;
    call(nullptr, &size, family);  // only the size counts here, not the answer
    if (size == 0) return std::nullopt;
    Table table(size, 0);
    const std::uint32_t code = call(table.data(), &size, family);
    if (code != platform::kNoError) {
        log::error(log::target::kDiff, std::string(failure_message) + std::to_string(code));
        return std::nullopt;
    }
    return table;
}

// Calls `visit` with each row of a filled table, first to last. A table whose
// row count does not fit its buffer is not read at all.
template <class Row, class Visit>
void for_each_row(std::span<const std::uint8_t> table, Visit visit) {
    // Also keeps the subtraction below from wrapping round to a huge unsigned number.
    if (table.size() < platform::kTableHeaderSize) return;
    std::uint32_t count = 0;
    std::memcpy(&count, table.data(), sizeof count);
    // Whole rows that fit after the header. With room for 10, a count of 11 gives no rows at all
    // rather than the first 10.
    const std::size_t room = (table.size() - platform::kTableHeaderSize) / sizeof(Row);
    if (count > room) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        Row row;
        // Copied out, because a row's place in the byte buffer need not be aligned for Row.
        std::memcpy(&row, table.data() + platform::kTableHeaderSize + i * sizeof(Row), sizeof row);
        visit(row);
    }
}

// The low 16 bits of a port field hold the port in network byte order.
std::uint16_t port_of(std::uint32_t field) { return ntohs(static_cast<std::uint16_t>(field & 0xFFFFu)); }

std::string ipv4_field_text(std::uint32_t field) {
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &field, 4);
    return ipv4_text(bytes);
}

std::string ipv6_field_text(const std::uint8_t (&field)[16]) {
    return ipv6_text(std::span<const std::uint8_t, 16>(field, 16));
}

constexpr struct {
    std::uint32_t value;
    std::string_view name;
} kStateNames[] = {
    {platform::tcp_state::kSynSent, "SYN_SENT"},        {platform::tcp_state::kSynRcvd, "SYN_RCVD"},
    {platform::tcp_state::kEstablished, "ESTABLISHED"}, {platform::tcp_state::kFinWait1, "FIN_WAIT1"},
    {platform::tcp_state::kFinWait2, "FIN_WAIT2"},      {platform::tcp_state::kCloseWait, "CLOSE_WAIT"},
    {platform::tcp_state::kClosing, "CLOSING"},         {platform::tcp_state::kLastAck, "LAST_ACK"},
};

// A state missing from the table still gives a row, named UNKNOWN. The dropped states are not
// listed above because their rows are filtered out before this is called.
std::string state_name(std::uint32_t state) {
    for (const auto& entry : kStateNames)
        if (entry.value == state) return std::string(entry.name);
    return "UNKNOWN";
}

// Closed, listening, time-wait and delete-TCB rows are not connections worth showing.
constexpr std::uint32_t kDroppedStates[] = {platform::tcp_state::kClosed, platform::tcp_state::kListen,
                                            platform::tcp_state::kTimeWait, platform::tcp_state::kDeleteTcb};

bool dropped_state(std::uint32_t state) {
    for (auto dropped : kDroppedStates)
        if (dropped == state) return true;
    return false;
}

// Exactly these remote texts; other loopback addresses stay.
constexpr std::string_view kDroppedRemoteV4[] = {"0.0.0.0", "127.0.0.1"};
// Compared with the output of ipv6_text, so an entry must have the same shortened form:
// "0:0:0:0:0:0:0:1" would never match.
constexpr std::string_view kDroppedRemoteV6[] = {"::", "::1"};

template <std::size_t N>
bool is_one_of(const std::string& text, const std::string_view (&list)[N]) {
    for (auto entry : list)
        if (text == entry) return true;
    return false;
}

// Takes the ports as raw table fields and converts them here: 443 lies in memory as 01 BB. The
// last four parameters share one type, so swapped arguments would still compile.
TcpRow make_row(std::string local_ip, std::string remote_ip, std::uint32_t state, std::uint32_t pid,
                std::uint32_t local_port, std::uint32_t remote_port) {
    return {"TCP", std::move(local_ip), std::move(remote_ip), state_name(state),
            pid,   port_of(local_port), port_of(remote_port)};
}

}  // namespace

std::vector<TcpRow> tcp_table_snapshot(const platform::IpHelper& ip_helper) {
    std::vector<TcpRow> rows;
    if (auto table = read_table(ip_helper.get_extended_tcp_table, AddressFamily::Inet,
                                "GetExtendedTcpTable failed with error ")) {
        for_each_row<platform::TcpRowOwnerPid>(*table, [&](const platform::TcpRowOwnerPid& r) {
            // The state is tested first, so no address text is built for the rows it drops.
            if (dropped_state(r.state)) return;
            std::string remote = ipv4_field_text(r.remote_addr);
            if (is_one_of(remote, kDroppedRemoteV4)) return;
            rows.push_back(make_row(ipv4_field_text(r.local_addr), std::move(remote), r.state, r.owning_pid,
                                    r.local_port, r.remote_port));
        });
    }
    if (auto table = read_table(ip_helper.get_extended_tcp_table, AddressFamily::Inet6,
                                "GetExtendedTcpTable (v6) failed with error ")) {
        for_each_row<platform::Tcp6RowOwnerPid>(*table, [&](const platform::Tcp6RowOwnerPid& r) {
            if (dropped_state(r.state)) return;
            std::string remote = ipv6_field_text(r.remote_addr);
            if (is_one_of(remote, kDroppedRemoteV6)) return;
            rows.push_back(make_row(ipv6_field_text(r.local_addr), std::move(remote), r.state, r.owning_pid,
                                    r.local_port, r.remote_port));
        });
    }
    // An empty result does not tell failed reads from tables without a row worth keeping; a failed
    // fill shows only in the log.
    return rows;
}

std::unordered_map<std::uint16_t, std::uint32_t> udp_port_owners(const platform::IpHelper& ip_helper) {
    std::unordered_map<std::uint16_t, std::uint32_t> owners;
    // IPv6 is read second, so for a port held in both families the IPv6 owner wins.
    if (auto table = read_table(ip_helper.get_extended_udp_table, AddressFamily::Inet,
                                "GetExtendedUdpTable failed with error ")) {
        for_each_row<platform::UdpRowOwnerPid>(*table, [&](const platform::UdpRowOwnerPid& r) {
            // The key is the port alone, so sockets on different local addresses share one entry:
            // 5353 held by PID 100 and then by PID 200 ends as 200.
            owners.insert_or_assign(port_of(r.local_port), r.owning_pid);
        });
    }
    if (auto table = read_table(ip_helper.get_extended_udp_table, AddressFamily::Inet6,
                                "GetExtendedUdpTable (v6) failed with error ")) {
        for_each_row<platform::Udp6RowOwnerPid>(*table, [&](const platform::Udp6RowOwnerPid& r) {
            owners.insert_or_assign(port_of(r.local_port), r.owning_pid);
        });
    }
    return owners;
}

std::vector<TcpRow> tcp_table_snapshot() { return tcp_table_snapshot(platform::system_ip_helper()); }

std::unordered_map<std::uint16_t, std::uint32_t> udp_port_owners() {
    return udp_port_owners(platform::system_ip_helper());
}

}  // namespace skd
