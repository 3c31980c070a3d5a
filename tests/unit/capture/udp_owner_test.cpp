#include "capture/udp_owner.h"

#include <gtest/gtest.h>

#include "fake_sources.h"

namespace skd {
namespace {

using namespace std::chrono_literals;
using skd::test::FakeSources;
using skd::test::process_named;

struct UdpOwnerTest : testing::Test {
    AppState state;
    FakeSources fake;
    ProcessSources sources = fake.sources();
    void SetUp() override { state.udp_owners_refreshed.set(fake.clock); }
};

TEST_F(UdpOwnerTest, HitWithACachedProcessReadsNoTable) {
    state.udp_owners.set({{5353, 77}});
    state.processes.lock()->emplace(77, process_named("avahi-daemon", 77));
    EXPECT_EQ(process_for_udp_port(state, 5353, sources), (PortOwner{"avahi-daemon", 77}));
    EXPECT_EQ(fake.table_reads, 0);
    EXPECT_EQ(fake.process_reads, 0);
}

TEST_F(UdpOwnerTest, MissesInsideTheGateDoNotReadTheTable) {
    fake.table = {{40000, 900}};
    fake.running = {{900, process_named("dig", 900)}};
    fake.clock += 5ms;  // 5 ms after construction: inside the gate
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), std::nullopt);
    EXPECT_EQ(fake.table_reads, 0);

    fake.clock += 15ms;  // 20 ms: re-read, and the shared map is replaced
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"dig", 900}));
    EXPECT_EQ(fake.table_reads, 1);
    EXPECT_EQ(state.udp_owners.copy(), fake.table);

    fake.clock += 5ms;  // another miss 5 ms later: nothing, no read
    EXPECT_EQ(process_for_udp_port(state, 41000, sources), std::nullopt);
    EXPECT_EQ(fake.table_reads, 1);
}

TEST_F(UdpOwnerTest, FailedTableReadEmptiesTheMap) {
    state.udp_owners.set({{1, 2}});
    fake.clock += 1s;
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), std::nullopt);
    EXPECT_TRUE(state.udp_owners.lock()->empty());
}

TEST_F(UdpOwnerTest, PidZeroIsNoOwner) {
    state.udp_owners.set({{68, 0}});
    EXPECT_EQ(process_for_udp_port(state, 68, sources), std::nullopt);
    EXPECT_EQ(fake.process_reads, 0);
}

TEST_F(UdpOwnerTest, UnreadableProcessIsNamedByPidAndNotCached) {
    state.udp_owners.set({{40000, 31337}});
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"PID 31337", 31337}));
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"PID 31337", 31337}));
    EXPECT_EQ(fake.process_reads, 2);
    EXPECT_FALSE(state.processes.lock()->contains(31337));
    EXPECT_FALSE(state.process_stamps.lock()->contains(31337));
}

TEST_F(UdpOwnerTest, NewProcessIsCachedAndStamped) {
    state.udp_owners.set({{40000, 900}});
    fake.running = {{900, process_named("firefox", 900)}};
    fake.clock += 3s;
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"firefox", 900}));
    EXPECT_EQ(state.processes.lock()->at(900), process_named("firefox", 900));
    EXPECT_EQ(state.process_stamps.lock()->at(900), fake.clock);
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"firefox", 900}));
    EXPECT_EQ(fake.process_reads, 1);
}

}  // namespace
}  // namespace skd
