/*
 * Sends hand-built DNS messages through the packet handler, the log and the response parser, and
 * checks the entries, host names and owners that result. The fixture ties a fresh state and an
 * owner worker to fake process tables, and its handle() decodes a frame and then drains the worker
 * on the same thread, so the log is complete when it returns. The tests without the fixture call
 * the parser directly with a name cache of their own, to check ids and question types.
 */
#include "capture/dns_log.h"

#include <gtest/gtest.h>

#include "capture/dns_message.h"
#include "capture/frame_decoder.h"
#include "fake_sources.h"
#include "support/flow_keys.h"
#include "wire_builder.h"

namespace skd {
namespace {

using namespace skd::test;

// A dig-style query for example.com A with an EDNS OPT record (payload size 1232
// in its class field and a client cookie).
const Bytes kQuery = from_hex(
    "1a2b 0120 0001 0000 0000 0001"
    "07 6578616d706c65 03 636f6d 00 0001 0001"
    "00 0029 04d0 00000000 000c 000a 0008 0102030405060708");
// Its answer: two A records behind compression pointers, TTL 3600, and an OPT record.
const Bytes kResponse = from_hex(
    "1a2b 81a0 0001 0002 0000 0001"
    "07 6578616d706c65 03 636f6d 00 0001 0001"
    "c00c 0001 0001 00000e10 0004 5db8d822"
    "c00c 0001 0001 00000e10 0004 5db8d823"
    "00 0029 04d0 00000000 0000");
// www.example.com AAAA answered by a CNAME to example.com (TTL 600), then the AAAA.
const Bytes kCnameResponse = from_hex(
    "1a2c 8180 0001 0002 0000 0000"
    "03 777777 07 6578616d706c65 03 636f6d 00 001c 0001"
    "c00c 0005 0001 00000258 0002 c010"
    "c010 001c 0001 00000e10 0010 26062800022000010248189325c81946");

// The one address taken as this machine's; it decides which end of a frame has a port whose owner
// can be looked up.
const LocalAddresses kLocal({"192.168.1.10"});

// Both directions use local port 40000, so the single row in the fake table owns the query as well
// as its answer.
Bytes dns_frame(bool outgoing, const Bytes& message) {
    if (outgoing)
        return ethernet(0x0800, ipv4({192, 168, 1, 10}, {192, 168, 1, 1}, 17, udp(40000, 53, message)));
    return ethernet(0x0800, ipv4({192, 168, 1, 1}, {192, 168, 1, 10}, 17, udp(53, 40000, message)));
}

struct DnsFixture : testing::Test {
    AppState state;
    FakeSources fake;
    ProcessSources sources = fake.sources();
    // Must stay declared after `state` and `sources`, which it is built from; `sources` in turn
    // comes from `fake`. Members are destroyed in reverse, so the worker goes first.
    DnsOwnerWorker owners{state, sources};
    void SetUp() override {
        fake.table = {{40000, 4242}};
        fake.running = {{4242, process_named("resolver-client", 4242)}};
    }
    // One frame through the decoder, then the owner look-ups it left, on this thread.
    void handle(const Bytes& frame) {
        handle_packet(frame, state, kLocal, owners);
        // Each call logs what is waiting and returns false once nothing is left.
        while (owners.run_batch()) {
        }
    }
    std::vector<DnsEntry> log() {
        auto entries = state.dns_log.copy();
        return {entries.begin(), entries.end()};
    }
};

TEST_F(DnsFixture, QueryFromTheLocalPortNamesItsOwner) {
    handle(dns_frame(true, kQuery));
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    const DnsEntry& e = entries[0];
    EXPECT_EQ(e.domain, "example.com");
    EXPECT_EQ(e.type, "A");
    EXPECT_TRUE(e.responseIps.empty());
    EXPECT_EQ(e.ip, "");
    // A query carries no answers, so there is no TTL at all, which differs from a TTL of 0.
    EXPECT_EQ(e.ttl, std::nullopt);
    EXPECT_EQ(e.process, "resolver-client");
    EXPECT_EQ(e.pid, 4242u);
    EXPECT_FALSE(e.suspicious);
    EXPECT_EQ(e.timestamp.size(), 8u);
    EXPECT_TRUE(e.id.starts_with("dns-")) << e.id;
    EXPECT_TRUE(e.id.ends_with("-example.com")) << e.id;
    // The flow counter still sees the datagram.
    EXPECT_EQ(flows_by_text(state).at("192.168.1.10:40000->192.168.1.1:53/UDP").out, kQuery.size());
}

TEST_F(DnsFixture, ResponseWithTwoAnswersFillsEntryAndHostNames) {
    handle(dns_frame(false, kResponse));
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].responseIps, (std::vector<std::string>{"93.184.216.34", "93.184.216.35"}));
    // With several answers, the address and the TTL of the entry come from the first, while the
    // host names get one mapping for each address.
    EXPECT_EQ(entries[0].ip, "93.184.216.34");
    EXPECT_EQ(entries[0].ttl, 3600u);
    EXPECT_EQ(entries[0].pid, 4242u);
    // This lock is held to the end of the test, so the pointers returned by peek stay good while
    // they are read.
    auto names = state.host_names.lock();
    EXPECT_EQ(*names->peek("93.184.216.34"), "example.com");
    EXPECT_EQ(*names->peek("93.184.216.35"), "example.com");
}

TEST_F(DnsFixture, CnameThenAaaaMapsTheAddressToTheAskedName) {
    handle(dns_frame(false, kCnameResponse));
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].domain, "www.example.com");
    EXPECT_EQ(entries[0].type, "AAAA");
    // The TTL is that of the first answer, the CNAME with 0x258 = 600, not the 3600 of the address
    // record. The CNAME itself adds nothing to the address list.
    EXPECT_EQ(entries[0].ttl, 600u);
    EXPECT_EQ(entries[0].responseIps, (std::vector<std::string>{"2606:2800:220:1:248:1893:25c8:1946"}));
    EXPECT_EQ(*state.host_names.lock()->peek("2606:2800:220:1:248:1893:25c8:1946"), "www.example.com");
}

TEST_F(DnsFixture, BetweenTwoRemoteHostsThereIsNoOwner) {
    // Port 40000 has an owner in the fake table, but neither address is local, so the table must
    // not be read: the port belongs to another machine.
    Bytes frame = ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, kQuery)));
    handle(frame);
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].process, "\xE2\x80\x94");
    EXPECT_EQ(entries[0].pid, 0u);
    EXPECT_EQ(fake.table_reads, 0);
}

TEST_F(DnsFixture, RejectedMessageStillLooksTheOwnerUpButLeavesNoTrace) {
    fake.table.clear();
    Bytes type65 = concat({dns_header(0x0100, 1, 0, 0, 0), question(dns_name("example.com"), 65)});
    // The counter is global and other tests advance it, so only its change across the call can be
    // checked.
    auto before = dns_entry_counter.load();
    handle(dns_frame(true, type65));
    EXPECT_EQ(fake.table_reads, 1);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(dns_entry_counter.load(), before);
    EXPECT_TRUE(state.host_names.lock()->empty());
}

TEST_F(DnsFixture, LogKeepsTheNewest5000) {
    // Runs 5001 times, d0 to d5000, so exactly one entry, d0, has to give way.
    for (int i = 0; i <= 5000; ++i) {
        Bytes query = concat(
            {dns_header(0x0100, 1, 0, 0, 0), question(dns_name("d" + std::to_string(i) + ".test"), 1)});
        // With both flags false there is no local side to look up, and with nothing waiting the
        // entry goes straight to the log; no batch has to run.
        log_dns_message(state, query, 40000, 53, false, false, owners);
    }
    auto entries = log();
    ASSERT_EQ(entries.size(), 5000u);
    EXPECT_EQ(entries.front().domain, "d1.test");
    EXPECT_EQ(entries.back().domain, "d5000.test");
}

// id = "dns-" millis "-" counter "-" domain
std::uint64_t counter_part(const std::string& id) {
    // Starts behind the dash of "dns-". In "dns-1700-12-a.b" the dashes found are at 8 and 11,
    // which leaves "12"; dashes inside the domain come later and do no harm.
    auto first = id.find('-', 4);
    auto second = id.find('-', first + 1);
    return std::stoull(id.substr(first + 1, second - first - 1));
}

TEST(DnsEntries, SameDomainTwiceGetsDifferentIds) {
    LruCache<std::string, std::string> names(10);
    auto a = parse_dns_response(kQuery, names, std::nullopt);
    auto b = parse_dns_response(kQuery, names, std::nullopt);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    // Holds only while nothing else takes a number between the two calls.
    EXPECT_EQ(counter_part(b->id), counter_part(a->id) + 1);
}

struct TypeCase {
    unsigned type;
    std::string name;  // empty: no entry
};

TEST(DnsEntries, QuestionTypes) {
    // Types 252 to 255 are accepted and 251 is not, so the accepted types are no single range; a
    // change to the list needs its row here.
    const TypeCase cases[] = {{1, "A"},       {2, "NS"},      {4, "MF"},    {5, "CNAME"}, {10, "NULL"},
                              {15, "MX"},     {16, "TXT"},    {28, "AAAA"}, {33, "SRV"},  {252, "AXFR"},
                              {253, "MAILB"}, {254, "MAILA"}, {255, "All"}, {3, ""},      {17, ""},
                              {64, ""},       {65, ""},       {251, ""}};
    for (const auto& c : cases) {
        LruCache<std::string, std::string> names(10);
        Bytes message = concat({dns_header(0x0100, 1, 0, 0, 0), question(dns_name("example.org"), c.type)});
        auto entry = parse_dns_response(message, names, PortOwner{"app", 7});
        if (c.name.empty()) {
            EXPECT_FALSE(entry) << c.type;
        } else {
            // Ends the whole test on failure, which keeps the next line from reading an empty
            // result.
            ASSERT_TRUE(entry) << c.type;
            EXPECT_EQ(entry->type, c.name);
        }
    }
}

}  // namespace
}  // namespace skd
