// Rows of the connection build: OS rows, captured UDP flows, flow counters.
#include <gtest/gtest.h>

#include <set>

#include "build_world.h"
#include "support/flow_keys.h"

namespace skd::test {
namespace {

struct ParseCase {
    std::string key;
    bool ok;
    std::string local_ip = {};
    std::uint16_t local_port = 0;
    std::string remote_ip = {};
    std::uint16_t remote_port = 0;
};

TEST(ParseUdpFlowKey, SplitsAtFirstArrowAndLastColons) {
    const ParseCase cases[] = {
        {"fe80::1:5353->ff02::fb:5353", true, "fe80::1", 5353, "ff02::fb", 5353},
        {"192.0.2.10:777->198.51.100.7:443", true, "192.0.2.10", 777, "198.51.100.7", 443},
        {"10.0.0.1:+53->10.0.0.2:65535", true, "10.0.0.1", 53, "10.0.0.2", 65535},
        {"10.0.0.1:0->10.0.0.2:0", true, "10.0.0.1", 0, "10.0.0.2", 0},
        {"10.0.0.1:53->10.0.0.2:65536", false},
        {"10.0.0.1:->10.0.0.2:53", false},
        {"10.0.0.1:+->10.0.0.2:53", false},
        {"10.0.0.1:-->10.0.0.2:53", false},
        {"10.0.0.1:-1->10.0.0.2:53", false},
        {"10.0.0.1:++1->10.0.0.2:53", false},
        {"10.0.0.1:5 3->10.0.0.2:53", false},
        {"10.0.0.1:53->10.0.0.2:5x", false},
        {"10.0.0.1:53=>10.0.0.2:53", false},
        {"10.0.0.1->10.0.0.2:53", false},
        {"10.0.0.1:53->10.0.0.2", false},
        {"10.0.0.1:53->10.0.0.2:53/TCP", false},
        {"10.0.0.1:53->10.0.0.2:53/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = c.key + "/UDP";  // the parts are views into it
        auto parts = parse_udp_flow_key(key);
        ASSERT_EQ(parts.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parts->local_ip, c.local_ip);
        EXPECT_EQ(parts->local_port, c.local_port);
        EXPECT_EQ(parts->remote_ip, c.remote_ip);
        EXPECT_EQ(parts->remote_port, c.remote_port);
    }
    EXPECT_FALSE(parse_udp_flow_key("10.0.0.2:5000->8.8.4.4:53/udp"));  // the suffix is case-sensitive
    EXPECT_FALSE(parse_udp_flow_key("UDP"));
}

std::set<std::string> ids_of(const std::vector<Connection>& list) {
    std::set<std::string> ids;
    for (const auto& c : list) ids.insert(c.id);
    return ids;
}

std::set<std::string> flow_keys(AppState& state) {
    std::set<std::string> keys;
    for (const auto& [key, counters] : flows_by_text(state)) keys.insert(key);
    return keys;
}

// Which captured flows become rows, and whose counters survive the build.
TEST(BuildRows, CapturedFlowsBecomeUdpRowsOnlyWithAnOwner) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 5001, "1.1.1.1", 443, 9)};
    w.udp_owners = {{5000, 42}};
    const std::pair<std::string, bool> flows[] = {
        {"10.0.0.2:5000->127.0.0.1:53/UDP", false},  // IPv4 loopback remote
        {"fe80::2:5000->::1:53/UDP", false},         // IPv6 loopback remote
        {"10.0.0.2:5000->127.0.0.5:53/UDP", true},   // other loopback addresses are listed
        {"10.0.0.2:5000->0.0.0.0:67/UDP", true},     // so is the unspecified address
        {"fe80::1:5000->ff02::fb:5353/UDP", true},   // owner found by port alone
        {"10.0.0.2:6000->8.8.8.8:53/UDP", false},    // local port without owner
        {"10.0.0.2:5002->1.1.1.1:443/TCP", false},   // TCP flow without an OS row
        {"10.0.0.2:5001->1.1.1.1:443/TCP", true},    // TCP flow of the OS row
    };
    std::set<std::string> listed;
    for (const auto& [key, kept] : flows) {
        put_flow(*w.state, key, FlowCounters{100, 7});
        if (kept) listed.insert(key);
    }
    w.build();

    auto list = w.list();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().id, "10.0.0.2:5001->1.1.1.1:443/TCP");  // OS rows come first
    EXPECT_EQ(ids_of(list), listed);
    EXPECT_EQ(flow_keys(*w.state), listed);

    const Connection* udp = w.find("fe80::1:5000->ff02::fb:5353/UDP");
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->pid, 42u);
    EXPECT_EQ(udp->state, "ACTIVE");
    EXPECT_EQ(udp->localIp, "fe80::1");
    EXPECT_EQ(udp->port, 5353);
    EXPECT_EQ(udp->source, "npcap");
    EXPECT_EQ(udp->bytesIn, 100u);
    EXPECT_EQ(udp->bytesOut, 7u);
    EXPECT_EQ(w.find("10.0.0.2:5001->1.1.1.1:443/TCP")->source, "npcap");
    EXPECT_EQ(w.state->udp_owners.copy(), w.udp_owners);
}

TEST(BuildRows, EmptyOwnerTableGivesNoUdpRowsAndEmptyListClearsCounters) {
    BuildWorld w;
    put_flow(*w.state, "10.0.0.2:5000->8.8.8.8:53/UDP", FlowCounters{1, 1});
    Connection old;
    old.id = "old";
    w.state->connections.set({old});
    w.build();
    EXPECT_TRUE(w.list().empty());
    EXPECT_TRUE(w.state->flow_bytes.lock()->empty());
    EXPECT_TRUE(w.state->udp_owners.copy().empty());
}

TEST(BuildRows, TcpRowsKeepTableOrderAndCountersDefaultToZero) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 3, "9.9.9.9", 443, 0), tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 0),
                  tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 0, "SYN_SENT")};
    w.build();
    auto list = w.list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].localPort, 3);
    EXPECT_EQ(list[1].localPort, 1);
    EXPECT_EQ(list[2].localPort, 2);
    EXPECT_EQ(list[2].state, "SYN_SENT");
    EXPECT_EQ(list[0].source, "os-table");
    EXPECT_EQ(list[0].bytesIn, 0u);
    EXPECT_EQ(list[0].bytesOut, 0u);
}

// A flow that the capture starts while the build runs its look-ups keeps its
// first counts; a flow the build saw and did not list loses them.
TEST(BuildRows, FlowsStartedDuringTheBuildKeepTheirCounters) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 5001, "1.1.1.1", 443, 9)};
    w.running[9] = process(9, "app.exe");
    put_flow(*w.state, "10.0.0.2:5002->1.1.1.1:443/TCP", FlowCounters{5, 5});
    BuildDeps deps = w.deps();
    auto read_process = deps.process_info;
    deps.process_info = [&](std::uint32_t pid) {
        put_flow(*w.state, "10.0.0.2:5003->1.1.1.1:443/TCP", FlowCounters{9, 9});
        return read_process(pid);
    };
    build_connections(*w.state, deps);
    EXPECT_EQ(flow_keys(*w.state), (std::set<std::string>{"10.0.0.2:5003->1.1.1.1:443/TCP"}));
    w.build();  // the next build judges it like any other flow
    EXPECT_TRUE(flow_keys(*w.state).empty());
}

// The copy is taken a chunk of slots a hold, after any move under way is
// finished: every flow comes once, with its counters, whatever the table's state.
TEST(FlowCounterCopy, EveryFlowOnceWithItsCountersAtAnySize) {
    for (std::uint32_t flows : {0u, 1u, 5000u, 25000u, 70000u}) {
        Locked<FlowTable> live;
        for (std::uint32_t n = 0; n < flows; ++n) {
            PackedFlowKey key;
            key.protocol = 6;
            key.remote_address = {93, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n)};
            key.remote_port = 443;
            live.lock()->counters(key) = FlowCounters{n, n + 1};
        }
        const FlowCounterCopy copy = copy_flow_counters(live);
        ASSERT_EQ(copy.size(), flows);
        std::set<std::uint64_t> seen;
        for (const auto& [key, counters] : copy) {
            const std::uint64_t n =
                key.remote_address[1] * 65536u + key.remote_address[2] * 256u + key.remote_address[3];
            EXPECT_EQ(counters, (FlowCounters{n, n + 1}));
            EXPECT_TRUE(seen.insert(n).second) << n;
        }
        EXPECT_FALSE(live.lock()->moving()) << flows;
    }
}

struct LabelCase {
    std::string proto;
    std::uint16_t remote_port;
    std::string label;
};

TEST(ConnectionProtoLabel, FollowsTheRemotePort) {
    const LabelCase cases[] = {
        {"UDP", 53, "DNS"},  {"UDP", 443, "QUIC"},  {"UDP", 50000, "UDP"}, {"UDP", 80, "UDP"},
        {"TCP", 80, "HTTP"}, {"TCP", 8080, "HTTP"}, {"TCP", 443, "HTTPS"}, {"TCP", 8443, "HTTPS"},
        {"TCP", 53, "TCP"},  {"TCP", 22, "TCP"},    {"udp", 53, "TCP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connection_proto_label(c.proto, c.remote_port), c.label) << c.proto << c.remote_port;

    BuildWorld w;
    w.udp_owners = {{53, 1}};
    put_flow(*w.state, "10.0.0.2:53->10.0.0.9:50000/UDP", FlowCounters{});
    w.build();
    EXPECT_EQ(w.find("10.0.0.2:53->10.0.0.9:50000/UDP")->proto, "UDP");  // the local port plays no part
}

}  // namespace
}  // namespace skd::test
