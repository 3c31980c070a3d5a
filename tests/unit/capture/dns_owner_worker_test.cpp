#include "capture/dns_owner_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "capture/dns_log.h"
#include "fake_sources.h"
#include "wire_builder.h"

namespace skd {
namespace {

using namespace skd::test;

Bytes query_for(const std::string& domain) {
    return concat({dns_header(0x0100, 1, 0, 0, 0), question(dns_name(domain), 1)});
}

// A query going out from a local port, as the decoder hands it over.
void query_from(AppState& state, DnsOwnerWorker& owners, std::uint16_t port, const std::string& domain) {
    log_dns_message(state, query_for(domain), port, 53, true, false, owners);
}

std::vector<std::pair<std::string, std::uint32_t>> logged(AppState& state) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& e : state.dns_log.copy()) out.emplace_back(e.domain, e.pid);
    return out;
}

struct WorkerTest : testing::Test {
    AppState state;
    FakeSources fake;
    ProcessSources sources = fake.sources();
    void SetUp() override {
        fake.table = {{40000, 400}, {40001, 401}};
        fake.running = {{400, process_named("a", 400)}, {401, process_named("b", 401)}};
        state.udp_owners.set({{5353, 77}});
        state.processes.lock()->emplace(77, process_named("avahi-daemon", 77));
    }
};

// A hint reads a port while its socket is open; the entry of the same frame,
// which comes after the socket closed, keeps that owner without another reading.
// Once the hint is old, the port is read again for an entry (it may have changed hands).
TEST_F(WorkerTest, AHintedPortKeepsTheOwnerItFoundForTheEntryThatFollows) {
    DnsOwnerWorker owners(state, sources);
    owners.hint(40000);
    EXPECT_TRUE(owners.run_batch(OwnerLookUp::kPortByPort));
    EXPECT_EQ(fake.asked, (std::vector<std::vector<std::uint16_t>>{{40000}}));
    EXPECT_TRUE(logged(state).empty()) << "a hint logs nothing";

    fake.table.erase(40000);  // the socket closed before its frame came through the main capture
    query_from(state, owners, 40000, "hinted.test");
    EXPECT_TRUE(owners.run_batch(OwnerLookUp::kPortByPort));
    EXPECT_EQ(fake.asked.size(), 1u) << "no second reading for a freshly hinted port";

    fake.clock += kHintFresh + std::chrono::milliseconds(1);
    fake.table[40000] = 401;  // another process's socket on the same port, with no hint
    query_from(state, owners, 40000, "later.test");
    EXPECT_TRUE(owners.run_batch(OwnerLookUp::kPortByPort));
    EXPECT_EQ(fake.asked.back(), (std::vector<std::uint16_t>{40000}));
    EXPECT_EQ(logged(state), (std::vector<std::pair<std::string, std::uint32_t>>{{"hinted.test", 400},
                                                                                 {"later.test", 401}}));
}

TEST_F(WorkerTest, PortsPostedMeanwhileShareOneReadingAndTheLogKeepsCaptureOrder) {
    DnsOwnerWorker owners(state, sources);
    query_from(state, owners, 40000, "one.test");
    query_from(state, owners, 40001, "two.test");
    query_from(state, owners, 40000, "three.test");
    query_from(state, owners, 5353, "four.test");  // known owner, but behind waiting ones
    log_dns_message(state, query_for("five.test"), 40000, 53, false, false, owners);  // no local side
    EXPECT_TRUE(logged(state).empty());
    EXPECT_EQ(fake.table_reads, 0) << "the capture thread reads no table";
    EXPECT_FALSE(owners.idle());

    EXPECT_TRUE(owners.run_batch());
    // The mapped port is confirmed by the same reading.
    EXPECT_EQ(fake.asked, (std::vector<std::vector<std::uint16_t>>{{5353, 40000, 40001}}));
    EXPECT_EQ(
        logged(state),
        (std::vector<std::pair<std::string, std::uint32_t>>{
            {"one.test", 400}, {"two.test", 401}, {"three.test", 400}, {"four.test", 77}, {"five.test", 0}}));
    EXPECT_EQ(state.dns_log.lock()->at(4).process, "\xE2\x80\x94");
    EXPECT_TRUE(owners.idle());

    // Nothing waits: a message with no local side goes straight to the log.
    log_dns_message(state, query_for("six.test"), 40000, 53, false, false, owners);
    EXPECT_EQ(logged(state).back(), (std::pair<std::string, std::uint32_t>{"six.test", 0}));
    EXPECT_FALSE(owners.run_batch());
    EXPECT_EQ(fake.table_reads, 1);
}

TEST_F(WorkerTest, APortReusedByAnotherProcessGetsTheNewOwner) {
    DnsOwnerWorker owners(state, sources);
    query_from(state, owners, 40000, "before.test");
    owners.run_batch();
    // Process 400 closed its socket; process 401 bound the same port.
    fake.table = {{40000, 401}};
    query_from(state, owners, 40000, "after.test");
    owners.run_batch();
    // And once that socket has closed too, the last owner seen stays.
    fake.table.clear();
    query_from(state, owners, 40000, "closed.test");
    owners.run_batch();
    EXPECT_EQ(logged(state), (std::vector<std::pair<std::string, std::uint32_t>>{
                                 {"before.test", 400}, {"after.test", 401}, {"closed.test", 401}}));
}

TEST_F(WorkerTest, APortNoSocketHoldsIsLoggedWithoutOwnerAndAskedAgainLater) {
    DnsOwnerWorker owners(state, sources);
    query_from(state, owners, 45000, "gone.test");
    owners.run_batch();
    query_from(state, owners, 45000, "again.test");
    owners.run_batch();
    EXPECT_EQ(logged(state),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"gone.test", 0}, {"again.test", 0}}));
    EXPECT_EQ(fake.table_reads, 2);
}

TEST_F(WorkerTest, MoreWaitingMessagesThanTheLogHoldsLeaveItsNewest) {
    DnsOwnerWorker owners(state, sources);
    for (std::size_t i = 0; i <= kDnsLogCapacity; ++i)
        query_from(state, owners, 40000, "d" + std::to_string(i) + ".test");
    owners.run_batch();
    auto log = state.dns_log.copy();
    ASSERT_EQ(log.size(), kDnsLogCapacity);
    EXPECT_EQ(log.front().domain, "d1.test");
    EXPECT_EQ(log.back().domain, "d5000.test");
    EXPECT_TRUE(owners.idle());
}

// Table readings that wait for the test's word: shows that the capture side
// never waits for a reading, and what is posted meanwhile.
struct HeldReadings {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    int released = 0;
    std::vector<std::vector<std::uint16_t>> asked;

    ProcessSources sources(const ProcessSources& inner) {
        ProcessSources held = inner;
        held.udp_owners_of_ports = hold(inner.udp_owners_of_ports);
        held.udp_owners_of_few_ports = hold(inner.udp_owners_of_few_ports);
        return held;
    }
    template <typename Read>
    Read hold(Read inner) {
        return [this, inner](std::span<const std::uint16_t> ports) {
            std::unique_lock guard(lock);
            asked.emplace_back(ports.begin(), ports.end());
            const int mine = ++entered;
            changed.notify_all();
            changed.wait(guard, [&] { return released >= mine; });
            return inner(ports);
        };
    }
    void wait_entered(int n) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entered >= n; });
    }
    void release_all() {
        std::lock_guard guard(lock);
        released = 1 << 20;
        changed.notify_all();
    }
};

TEST_F(WorkerTest, TheCaptureSideGoesOnWhileAReadingRuns) {
    HeldReadings held;
    const ProcessSources held_sources = held.sources(sources);
    {
        DnsOwnerWorker owners(state, held_sources);
        owners.start();
        query_from(state, owners, 40000, "first.test");
        held.wait_entered(1);
        // The reading for the first is running: these return at once and wait behind it.
        query_from(state, owners, 5353, "known.test");
        query_from(state, owners, 40001, "second.test");
        query_from(state, owners, 40002, "third.test");
        EXPECT_TRUE(logged(state).empty());
        held.release_all();
    }  // the worker logs everything posted before it ends
    EXPECT_EQ(logged(state),
              (std::vector<std::pair<std::string, std::uint32_t>>{
                  {"first.test", 400}, {"known.test", 77}, {"second.test", 401}, {"third.test", 0}}));
    EXPECT_EQ(held.asked, (std::vector<std::vector<std::uint16_t>>{{40000}, {5353, 40001, 40002}}));
}

TEST_F(WorkerTest, ABurstBeyondTheWorkersPaceLosesNoEntry) {
    HeldReadings held;
    const ProcessSources held_sources = held.sources(sources);
    const std::size_t burst = kPendingDnsLimit + 50;
    std::vector<std::pair<std::string, std::uint32_t>> early;
    {
        DnsOwnerWorker owners(state, held_sources);
        owners.start();
        query_from(state, owners, 40000, "first.test");
        held.wait_entered(1);
        // The worker is stuck in its reading: the queue fills, and each post
        // beyond it sends the oldest waiting entry to the log without an owner.
        for (std::size_t i = 0; i < burst; ++i)
            query_from(state, owners, 40000, "d" + std::to_string(i) + ".test");
        early = logged(state);
        held.release_all();
    }
    std::vector<std::pair<std::string, std::uint32_t>> expected_early{{"first.test", 0}};
    for (std::size_t i = 0; i < 50; ++i) expected_early.emplace_back("d" + std::to_string(i) + ".test", 0);
    EXPECT_EQ(early, expected_early);
    // The rest reach the log after the reading, with their owner, in order.
    auto late = logged(state);
    ASSERT_EQ(late.size(), kDnsLogCapacity);
    for (std::size_t i = 0; i < late.size(); ++i)
        ASSERT_EQ(late[i],
                  (std::pair<std::string, std::uint32_t>{"d" + std::to_string(50 + i) + ".test", 400}));
}

// A query or two are read port by port at once; more ports than a window allows
// share one whole reading.
TEST_F(WorkerTest, AFewPortsAreReadOneByOneAndMoreShareAWholeReading) {
    HeldReadings held;
    const ProcessSources held_sources = held.sources(sources);
    {
        DnsOwnerWorker owners(state, held_sources);
        owners.start();
        query_from(state, owners, 40000, "first.test");
        held.wait_entered(1);
        // One more than a whole window allows: the burst shares a whole reading
        // also when the first one's window has passed meanwhile (a slow machine).
        for (std::uint16_t i = 0; i <= kPortLookUpsPerGap; ++i)
            query_from(state, owners, static_cast<std::uint16_t>(41000 + i), "burst.test");
        held.release_all();
    }
    ASSERT_EQ(held.asked.size(), 2u);
    EXPECT_EQ(held.asked[0], std::vector<std::uint16_t>{40000});
    EXPECT_EQ(held.asked[1].size(), kPortLookUpsPerGap + 1);
    EXPECT_EQ(fake.port_by_port_reads, 1);
    EXPECT_EQ(fake.table_reads, 2);
    EXPECT_EQ(logged(state).front(), (std::pair<std::string, std::uint32_t>{"first.test", 400}));
}

}  // namespace
}  // namespace skd
