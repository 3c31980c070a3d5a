// The table readers against this machine's kernel tables.
#include "capture/os_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/log_capture.h"
#include "support/loopback_sockets.h"

namespace skd {
namespace {

using test::Socket;

const std::uint32_t kOwnPid = static_cast<std::uint32_t>(getpid());

const TcpRow* find_row(const std::vector<TcpRow>& rows, std::uint16_t local_port, std::uint16_t remote_port) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TcpRow& r) {
        return r.local_port == local_port && r.remote_port == remote_port;
    });
    return it == rows.end() ? nullptr : &*it;
}

// A snapshot may be answered from a reading taken just before the test's sockets
// opened (the other table calls of a refresh share it): take another.
std::vector<TcpRow> snapshot_holding(std::uint16_t local_port, std::uint16_t remote_port) {
    std::vector<TcpRow> rows;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rows = tcp_table_snapshot();
        if (find_row(rows, local_port, remote_port)) break;
    }
    return rows;
}

TEST(RealTables, OwnConnectionAndUdpPortCarryOurPid) {
    Socket listener = test::tcp_listener("0.0.0.0");
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener.local_port();
    Socket kept = test::tcp_connect("127.0.0.2", port);
    Socket dropped = test::tcp_connect("127.0.0.1", port);
    Socket udp = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    ASSERT_TRUE(kept && dropped && udp);

    const auto rows = snapshot_holding(kept.local_port(), port);
    const TcpRow* row = find_row(rows, kept.local_port(), port);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->proto, "TCP");
    EXPECT_EQ(row->remote_ip, "127.0.0.2");
    EXPECT_EQ(row->state, "ESTABLISHED");
    EXPECT_EQ(row->pid, kOwnPid);
    EXPECT_EQ(find_row(rows, dropped.local_port(), port), nullptr) << "remote 127.0.0.1 is dropped";
    EXPECT_EQ(find_row(rows, port, 0), nullptr) << "a listening socket is not a connection";
    for (const auto& r : rows) EXPECT_NE(r.remote_ip, "127.0.0.1");

    const auto owners = udp_port_owners();
    auto owner = owners.find(udp.local_port());
    ASSERT_NE(owner, owners.end());
    EXPECT_EQ(owner->second, kOwnPid);
}

TEST(RealTables, Ipv6RowsShowCanonicalText) {
    Socket listener = test::tcp_listener("::");
    if (!listener) GTEST_SKIP() << "no IPv6 on this machine";
    const std::uint16_t port = listener.local_port();
    Socket mapped = test::tcp_connect("::ffff:127.0.0.1", port);
    Socket loopback = test::tcp_connect("::1", port);
    ASSERT_TRUE(mapped);

    const auto rows = snapshot_holding(mapped.local_port(), port);
    const TcpRow* row = find_row(rows, mapped.local_port(), port);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->local_ip, "::ffff:127.0.0.1");
    EXPECT_EQ(row->remote_ip, "::ffff:127.0.0.1");
    EXPECT_EQ(row->pid, kOwnPid);
    if (loopback) {
        EXPECT_EQ(find_row(rows, loopback.local_port(), port), nullptr) << "remote ::1 is dropped";
    }
}

// This system's table calls, with `grow` run between the IPv4 TCP size query and its fill.
platform::IpHelper growing_between_calls(std::function<void()> grow) {
    platform::IpHelper helper = platform::system_ip_helper();
    helper.get_extended_tcp_table = [grow](std::uint8_t* table, std::uint32_t* size,
                                           platform::AddressFamily family) {
        const std::uint32_t code = platform::get_extended_tcp_table(table, size, family);
        if (!table && family == platform::AddressFamily::Inet) grow();
        return code;
    };
    return helper;
}

// The tables below must hold only this test's sockets, so it runs in a network
// namespace of its own (which needs root).
class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = test::enter_private_network(); !why.empty())
            GTEST_SKIP() << "needs a network namespace of its own (run as root): " << why;
    }
};

TEST_F(PrivateNetwork, SizeQueryThenFill) {
    Socket listener = test::tcp_listener("0.0.0.0");
    Socket client = test::tcp_connect("127.0.0.2", listener.local_port());
    ASSERT_TRUE(client);
    std::uint32_t size = 0;
    ASSERT_EQ(platform::get_extended_tcp_table(nullptr, &size, platform::AddressFamily::Inet),
              platform::kErrorInsufficientBuffer);
    // Listener, client and the accepted side, and room for more.
    const std::uint32_t row = sizeof(platform::TcpRowOwnerPid);
    ASSERT_EQ(size, platform::kTableHeaderSize + (3 + platform::kSizeSlackRows) * row);
    const std::uint32_t exact = platform::kTableHeaderSize + 3 * row;
    std::vector<std::uint8_t> table(exact);
    std::uint32_t short_size = exact - 1;
    EXPECT_EQ(platform::get_extended_tcp_table(table.data(), &short_size, platform::AddressFamily::Inet),
              platform::kErrorInsufficientBuffer);
    EXPECT_EQ(short_size, size);
    std::uint32_t exact_size = exact;
    EXPECT_EQ(platform::get_extended_tcp_table(table.data(), &exact_size, platform::AddressFamily::Inet),
              platform::kNoError);
    std::uint32_t count = 0;
    std::memcpy(&count, table.data(), sizeof count);
    EXPECT_EQ(count, 3u);
}

// The size query and the fill answer from one reading of the table, so
// connections opened between them (more than the size answer's room) cost no
// family; they show in the next snapshot.
TEST_F(PrivateNetwork, ATableThatGrowsBetweenTheCallsKeepsItsRows) {
    Socket listener = test::tcp_listener("::");
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener.local_port();
    Socket mapped = test::tcp_connect("::ffff:127.0.0.1", port);
    Socket ipv4 = test::tcp_connect("127.0.0.2", port);
    ASSERT_TRUE(mapped && ipv4);

    // Each connection adds one IPv4 row (its client end; the accepted end belongs to the
    // IPv6 listener).
    const std::uint32_t connections = platform::kSizeSlackRows + 1;
    std::vector<Socket> opened_between;
    test::LogCapture log;
    const auto rows = tcp_table_snapshot(growing_between_calls([&] {
        for (std::uint32_t i = 0; i < connections; ++i)
            opened_between.push_back(test::tcp_connect("127.0.0.2", port));
    }));

    ASSERT_EQ(opened_between.size(), connections);
    for (const auto& s : opened_between) ASSERT_TRUE(s);
    EXPECT_TRUE(log.lines().empty());
    for (const Socket* s : {&ipv4, &mapped}) {
        const TcpRow* row = find_row(rows, s->local_port(), port);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->pid, kOwnPid);
    }
    EXPECT_EQ(find_row(rows, opened_between.back().local_port(), port), nullptr);
    EXPECT_NE(find_row(tcp_table_snapshot(), opened_between.back().local_port(), port), nullptr);
}

}  // namespace
}  // namespace skd
