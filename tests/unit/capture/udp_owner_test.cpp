/*
 * Checks how a local UDP port is traced to the process that owns it. Two maps in AppState carry
 * the answer: udp_owners leads from port to PID, processes from PID to name. refresh_udp_owners
 * updates the first from the table, cached_port_owner only looks into both, and
 * process_for_udp_port also reads a process that is not cached or whose PID was reused. The tests
 * fill maps and fake sources, then compare answers and often the number of reads.
 */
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
    // These functions hold the address of fake, so fake must be declared before them and the
    // fixture must not be moved.
    ProcessSources sources = fake.sources();
};

// Outer empty: the shared maps cannot tell.
using Known = std::optional<std::optional<PortOwner>>;

TEST_F(UdpOwnerTest, TheSharedMapsAloneAnswerTheCaptureThread) {
    state.udp_owners.set({{5353, 77}, {68, 0}, {40000, 900}, {42000, kOwnerNotYetKnown}});
    state.processes.lock()->emplace(77, process_named("avahi-daemon", 77));
    EXPECT_EQ(cached_port_owner(state, 5353), Known(PortOwner{"avahi-daemon", 77}));
    // std::in_place sets the outer optional and leaves the inner one empty, which means known to
    // have no owner; std::nullopt would empty the outer one.
    EXPECT_EQ(cached_port_owner(state, 68), Known(std::in_place));  // PID 0: no owner
    EXPECT_EQ(cached_port_owner(state, 42000), Known());            // owner not found yet
    EXPECT_EQ(cached_port_owner(state, 40000), Known());            // process not cached yet
    EXPECT_EQ(cached_port_owner(state, 41000), Known());            // port not mapped
    EXPECT_EQ(fake.table_reads, 0);
    EXPECT_EQ(fake.process_reads, 0);
}

TEST_F(UdpOwnerTest, RefreshReadsOnlyTheAskedPortsAndKeepsTheRest) {
    state.udp_owners.set({{5353, 77}, {40000, 1}, {44000, 2}, {45000, 3}});
    // 44000: another process's socket now, whose owner the reading did not find.
    fake.table = {{40000, 900}, {41000, 901}, {42000, 902}, {44000, 0}};
    // 42000 is in the table but not asked for, so it is not added. 43000 is not found and gets no
    // entry, while 45000, not found either, keeps its old PID 3. The 0 read for 44000 does replace
    // the old 2.
    const std::uint16_t ports[] = {40000, 41000, 43000, 44000, 45000};
    refresh_udp_owners(state, ports, sources);
    EXPECT_EQ(fake.asked, (std::vector<std::vector<std::uint16_t>>{{40000, 41000, 43000, 44000, 45000}}));
    EXPECT_EQ(state.udp_owners.copy(), (std::unordered_map<std::uint16_t, std::uint32_t>{
                                           {5353, 77}, {40000, 900}, {41000, 901}, {44000, 0}, {45000, 3}}));
}

TEST_F(UdpOwnerTest, HitWithACachedProcessReadsNothing) {
    state.udp_owners.set({{5353, 77}});
    state.processes.lock()->emplace(77, process_named("avahi-daemon", 77));
    EXPECT_EQ(process_for_udp_port(state, 5353, sources), (PortOwner{"avahi-daemon", 77}));
    EXPECT_EQ(fake.table_reads, 0);
    EXPECT_EQ(fake.process_reads, 0);
}

// The cached process names the port's owner unless its PID now belongs to a later
// process; one that ended after sending is still named.
TEST_F(UdpOwnerTest, ACachedProcessWhosePidWasReusedIsReadAgain) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> start_now;
        std::string named;
    };
    // The cached start time is 100. A start of 200 means another process has the PID, so it is
    // read again and gives "other"; no start means the process ended, and the cached name stands.
    const Case cases[] = {{"the same process", 100, "resolver"},
                          {"the PID reused", 200, "other"},
                          {"ended", std::nullopt, "resolver"}};
    for (const auto& c : cases) {
        AppState fresh;
        fresh.udp_owners.set({{40000, 77}});
        ProcessInfo cached = test::process_named("resolver", 77);
        cached.start_time = 100;
        fresh.processes.lock()->emplace(77, cached);
        // The cases share fake, so a start time left from the case before would hide that the
        // process has ended.
        fake.starts.clear();
        if (c.start_now) fake.starts[77] = *c.start_now;
        fake.running[77] = process_named("other", 77);
        EXPECT_EQ(process_for_udp_port(fresh, 40000, sources), (PortOwner{c.named, 77})) << c.what;
    }
}

TEST_F(UdpOwnerTest, UnmappedPortAndPidZeroAreNoOwner) {
    state.udp_owners.set({{68, 0}, {42000, kOwnerNotYetKnown}});
    EXPECT_EQ(process_for_udp_port(state, 68, sources), std::nullopt);
    EXPECT_EQ(process_for_udp_port(state, 42000, sources), std::nullopt);
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), std::nullopt);
    EXPECT_EQ(fake.table_reads, 0);
    EXPECT_EQ(fake.process_reads, 0);
}

TEST_F(UdpOwnerTest, UnreadableProcessIsNamedByPidAndNotCached) {
    state.udp_owners.set({{40000, 31337}});
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"PID 31337", 31337}));
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"PID 31337", 31337}));
    // A failed read leaves nothing in the maps, so the second call has to read again.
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
    // The clock was moved before the call, so an equal stamp shows that the time comes from the
    // sources at that moment.
    EXPECT_EQ(state.process_stamps.lock()->at(900), fake.clock);
    EXPECT_EQ(process_for_udp_port(state, 40000, sources), (PortOwner{"firefox", 900}));
    EXPECT_EQ(fake.process_reads, 1);
}

}  // namespace
}  // namespace skd
