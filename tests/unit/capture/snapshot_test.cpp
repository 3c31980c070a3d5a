// The table readers over tables of our choosing, laid out as the IP Helper
// calls lay them out.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "capture/os_tables.h"
#include "support/log_capture.h"

namespace skd {
namespace {

using platform::AddressFamily;
using platform::Tcp6RowOwnerPid;
using platform::TcpRowOwnerPid;
using platform::Udp6RowOwnerPid;
using platform::UdpRowOwnerPid;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace st = platform::tcp_state;

// inet_pton stores the bytes in network order, as the table rows hold them. Text it rejects fails
// the test without stopping it.
std::uint32_t v4(const char* text) {
    std::uint32_t field = 0;
    EXPECT_EQ(inet_pton(AF_INET, text, &field), 1) << text;
    return field;
}

void v6(const char* text, std::uint8_t (&field)[16]) {
    EXPECT_EQ(inet_pton(AF_INET6, text, field), 1) << text;
}

// The 32-bit field holds the port in network order in its first two bytes on a little-endian
// machine, and widening leaves the rest 0: 443 (0x01BB) lies in memory as 01 BB 00 00.
std::uint32_t port(std::uint16_t p) { return htons(p); }

TcpRowOwnerPid tcp4(std::uint32_t state, const char* local, std::uint16_t lport, const char* remote,
                    std::uint16_t rport, std::uint32_t pid) {
    return {state, v4(local), port(lport), v4(remote), port(rport), pid};
}

Tcp6RowOwnerPid tcp6(std::uint32_t state, const char* local, std::uint16_t lport, const char* remote,
                     std::uint16_t rport, std::uint32_t pid) {
    Tcp6RowOwnerPid row{};
    v6(local, row.local_addr);
    row.local_scope_id = 7;  // scope ids never reach the text
    row.local_port = port(lport);
    v6(remote, row.remote_addr);
    row.remote_scope_id = 7;
    row.remote_port = port(rport);
    row.state = state;
    row.owning_pid = pid;
    return row;
}

Udp6RowOwnerPid udp6(const char* local, std::uint16_t lport, std::uint32_t pid) {
    Udp6RowOwnerPid row{};
    v6(local, row.local_addr);
    row.local_port = port(lport);
    row.owning_pid = pid;
    return row;
}

// Lays a table out as one block: the row count at the start, the rows from kTableHeaderSize on
// without gaps. A braced list gives no type to deduce, so callers that pass one name Row
// themselves.
template <class Row>
std::vector<std::uint8_t> table_of(const std::vector<Row>& rows) {
    std::vector<std::uint8_t> bytes(platform::kTableHeaderSize + rows.size() * sizeof(Row));
    const auto count = static_cast<std::uint32_t>(rows.size());
    std::memcpy(bytes.data(), &count, sizeof count);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (!rows.empty())
        std::memcpy(bytes.data() + platform::kTableHeaderSize, rows.data(), rows.size() * sizeof(Row));
    return bytes;
}

// One family of a fake table call: the bytes it holds, and how it misbehaves.
struct Family {
    std::vector<std::uint8_t> bytes;
    std::uint32_t fill_error = platform::kNoError;  // answered by the filling call
    bool size_zero = false;                         // the size query leaves the size at 0
};

// Follows the two steps of the IP Helper calls: with a null table it reports the size needed and
// answers kErrorInsufficientBuffer, with a large enough buffer it fills it. The families are
// captured by value because the returned call outlives the arguments.
platform::TableCall fake_call(Family inet, Family inet6) {
    return [inet, inet6](std::uint8_t* table, std::uint32_t* size, AddressFamily family) -> std::uint32_t {
        const Family& f = family == AddressFamily::Inet ? inet : inet6;
        if (!table) {
            if (!f.size_zero) *size = static_cast<std::uint32_t>(f.bytes.size());
            return platform::kErrorInsufficientBuffer;
        }
        // Comes after the size query, so a family with a fill error still reports its size and
        // fails only in the second step.
        if (f.fill_error != platform::kNoError) return f.fill_error;
        if (*size < f.bytes.size()) return platform::kErrorInsufficientBuffer;
        std::memcpy(table, f.bytes.data(), f.bytes.size());
        return platform::kNoError;
    };
}

platform::IpHelper tcp_helper(Family inet, Family inet6) {
    return {fake_call(std::move(inet), std::move(inet6)), {}};
}
platform::IpHelper udp_helper(Family inet, Family inet6) {
    return {{}, fake_call(std::move(inet), std::move(inet6))};
}

TEST(TcpTableSnapshot, KeepsConnectionsAndDropsTheRest) {
    // Dropped are the closed, listening, time-wait and delete-TCB rows, a loopback address
    // connected to itself, and a row with an unspecified remote address. A loopback row stays when
    // its two ends differ, as with local port 1005.
    Family inet{table_of<TcpRowOwnerPid>({
        tcp4(st::kClosed, "10.0.0.5", 1000, "93.184.216.34", 80, 1),
        tcp4(st::kListen, "0.0.0.0", 445, "0.0.0.0", 0, 4),
        tcp4(st::kEstablished, "10.0.0.5", 50000, "93.184.216.34", 443, 100),
        tcp4(st::kTimeWait, "10.0.0.5", 1001, "93.184.216.34", 80, 0),
        tcp4(st::kDeleteTcb, "10.0.0.5", 1002, "93.184.216.34", 80, 0),
        tcp4(st::kEstablished, "127.0.0.1", 1003, "127.0.0.1", 9000, 5),
        tcp4(st::kSynSent, "10.0.0.5", 1004, "0.0.0.0", 0, 6),
        tcp4(st::kEstablished, "127.0.0.1", 1005, "127.0.0.2", 9000, 7),
        tcp4(st::kCloseWait, "127.0.0.1", 9000, "10.1.2.3", 1006, 8),
    })};
    // The IPv4-mapped loopback pair stays although its ends are equal, so the rule that drops the
    // plain IPv6 loopback does not reach the mapped form. The unspecified pair is dropped despite
    // its established state.
    Family inet6{table_of<Tcp6RowOwnerPid>({
        tcp6(st::kEstablished, "::1", 2000, "::1", 9001, 9),
        tcp6(st::kEstablished, "::", 2001, "::", 0, 10),
        tcp6(st::kEstablished, "::ffff:127.0.0.1", 2002, "::ffff:127.0.0.1", 9002, 11),
        tcp6(st::kListen, "::", 80, "2001:db8::1", 0, 12),
        tcp6(st::kFinWait2, "fe80::1:2", 2003, "2001:db8:0:0:1:0:0:1", 443, 13),
    })};
    // ElementsAre fixes the order too: IPv4 rows first, and table order within a family. The last
    // row has two equally long runs of zeros, of which the canonical text shortens the first.
    EXPECT_THAT(
        tcp_table_snapshot(tcp_helper(inet, inet6)),
        ElementsAre(TcpRow{"TCP", "10.0.0.5", "93.184.216.34", "ESTABLISHED", 100, 50000, 443},
                    TcpRow{"TCP", "127.0.0.1", "127.0.0.2", "ESTABLISHED", 7, 1005, 9000},
                    TcpRow{"TCP", "127.0.0.1", "10.1.2.3", "CLOSE_WAIT", 8, 9000, 1006},
                    TcpRow{"TCP", "::ffff:127.0.0.1", "::ffff:127.0.0.1", "ESTABLISHED", 11, 2002, 9002},
                    TcpRow{"TCP", "fe80::1:2", "2001:db8::1:0:0:1", "FIN_WAIT2", 13, 2003, 443}));
}

TEST(TcpTableSnapshot, NamesEveryState) {
    // 1, 2, 11 and 12 are left out because closed, listening, time-wait and delete-TCB rows do not
    // reach the snapshot. 0 and 13 lie just outside the known states and must still give a row.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {3, "SYN_SENT"},   {4, "SYN_RCVD"}, {5, "ESTABLISHED"}, {6, "FIN_WAIT1"}, {7, "FIN_WAIT2"},
        {8, "CLOSE_WAIT"}, {9, "CLOSING"},  {10, "LAST_ACK"},   {0, "UNKNOWN"},   {13, "UNKNOWN"},
    };
    std::vector<TcpRowOwnerPid> rows;
    for (auto [state, name] : cases) rows.push_back(tcp4(state, "10.0.0.5", 1, "10.0.0.6", 2, state));
    auto snapshot = tcp_table_snapshot(tcp_helper({table_of(rows)}, {table_of<Tcp6RowOwnerPid>({})}));
    // Has to be fatal, since the loop indexes cases by the snapshot's size.
    ASSERT_EQ(snapshot.size(), std::size(cases));
    for (std::size_t i = 0; i < snapshot.size(); ++i) EXPECT_EQ(snapshot[i].state, cases[i].second) << i;
}

TEST(TcpTableSnapshot, PortFieldsHoldNetworkOrderInTheirLowBytes) {
    TcpRowOwnerPid row = tcp4(st::kEstablished, "10.0.0.5", 0, "10.0.0.6", 0, 1);
    // The bytes are copied in as they lie in memory: 01 BB is 443 and C3 50 is 50000. A reader
    // that used the whole remote field would let the AA bytes into the port.
    const std::uint8_t local[4] = {0x01, 0xBB, 0x00, 0x00};
    const std::uint8_t remote[4] = {0xC3, 0x50, 0xAA, 0xAA};  // the upper 16 bits play no part
    std::memcpy(&row.local_port, local, 4);
    std::memcpy(&row.remote_port, remote, 4);
    auto snapshot =
        tcp_table_snapshot(tcp_helper({table_of<TcpRowOwnerPid>({row})}, {table_of<Tcp6RowOwnerPid>({})}));
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].local_port, 443);
    EXPECT_EQ(snapshot[0].remote_port, 50000);
}

TEST(UdpPortOwners, LastRowOfAPortWinsAndIpv6IsReadLast) {
    // Owners are keyed by port alone, whatever the address. 5353 has PIDs 1 and 2 here and the
    // later row gives 2; 53 has 100 here and 200 in the IPv6 table, which is read second, so 200
    // stays.
    Family inet{table_of<UdpRowOwnerPid>({
        {v4("0.0.0.0"), port(53), 100},
        {v4("0.0.0.0"), port(5353), 1},
        {v4("10.0.0.5"), port(5353), 2},
        {v4("0.0.0.0"), port(443), 3},
    })};
    Family inet6{table_of<Udp6RowOwnerPid>({udp6("::", 53, 200), udp6("fe80::1", 1900, 4)})};
    auto owners = udp_port_owners(udp_helper(inet, inet6));
    EXPECT_EQ(owners,
              (std::unordered_map<std::uint16_t, std::uint32_t>{{53, 200}, {5353, 2}, {443, 3}, {1900, 4}}));
}

// Each family's failing fill costs that family only, with its own log line.
TEST(OsTables, AFailingFillIsLoggedWithItsCodeAndTheOtherFamilyStillComes) {
    // PID 1 marks the IPv4 row and PID 2 the IPv6 row for both protocols, so the surviving PID
    // tells which family came through.
    const auto tcp_v4 = table_of<TcpRowOwnerPid>({tcp4(st::kEstablished, "10.0.0.5", 1, "10.0.0.6", 2, 1)});
    const auto tcp_v6 =
        table_of<Tcp6RowOwnerPid>({tcp6(st::kEstablished, "2001:db8::5", 1, "2001:db8::6", 2, 2)});
    const auto udp_v4 = table_of<UdpRowOwnerPid>({{v4("0.0.0.0"), port(53), 1}});
    const auto udp_v6 = table_of<Udp6RowOwnerPid>({udp6("::", 54, 2)});
    struct Case {
        bool tcp;
        bool fail_v6;
        std::uint32_t code;
        std::string message;
        std::uint32_t surviving_pid;
    };
    // 122 is the insufficient-buffer code; when the filling call answers it, it is logged as an
    // error just like 87 and 232.
    const Case cases[] = {
        {true, false, 122, "GetExtendedTcpTable failed with error 122", 2},
        {true, true, 87, "GetExtendedTcpTable (v6) failed with error 87", 1},
        {false, false, 232, "GetExtendedUdpTable failed with error 232", 2},
        {false, true, 122, "GetExtendedUdpTable (v6) failed with error 122", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::LogCapture log;
        std::vector<std::uint32_t> pids;
        if (c.tcp) {
            Family inet{tcp_v4, c.fail_v6 ? 0u : c.code}, inet6{tcp_v6, c.fail_v6 ? c.code : 0u};
            for (const auto& row : tcp_table_snapshot(tcp_helper(inet, inet6))) pids.push_back(row.pid);
        } else {
            Family inet{udp_v4, c.fail_v6 ? 0u : c.code}, inet6{udp_v6, c.fail_v6 ? c.code : 0u};
            for (const auto& [p, pid] : udp_port_owners(udp_helper(inet, inet6))) pids.push_back(pid);
        }
        EXPECT_THAT(pids, ElementsAre(c.surviving_pid));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, log::Level::Error);
        EXPECT_EQ(log.lines()[0].target, "skelvardune_lib::capture::diff");
        EXPECT_EQ(log.lines()[0].text, c.message);
    }
}

TEST(OsTables, ASizeOfZeroIsAnEmptyTableWithoutALogLine) {
    test::LogCapture log;
    // The size query still answers insufficient buffer while the size stays 0; the readers must
    // take that for an empty table, not for a failure to log.
    Family none{{}, platform::kNoError, true};
    EXPECT_THAT(tcp_table_snapshot(tcp_helper(none, none)), IsEmpty());
    EXPECT_THAT(udp_port_owners(udp_helper(none, none)), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(OsTables, ARowCountBeyondTheBufferReadsNothing) {
    auto bytes = table_of<UdpRowOwnerPid>({{v4("0.0.0.0"), port(53), 1}});
    const std::uint32_t claimed = 1000;
    // The buffer still has one row but now claims 1000. The reader must check the count against
    // the bytes it got, and it gives up the whole table: even the row that is present is not
    // returned.
    std::memcpy(bytes.data(), &claimed, sizeof claimed);
    EXPECT_THAT(udp_port_owners(udp_helper({bytes}, {table_of<Udp6RowOwnerPid>({})})), IsEmpty());
}

}  // namespace
}  // namespace skd
