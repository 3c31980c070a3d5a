/*
 * Checks how Ethernet frames become byte totals, per-flow payload counts and DNS log entries.
 * Hand-built frames go through handle_packet into an AppState, and their DNS entries reach the log
 * through a DnsOwnerWorker, whose run_batch the tests call themselves. A table of cases fixes what
 * handle_packet counts; a later test then takes handle_packet as the reference for FrameCounter,
 * which collects frames in add and needs a flush before its counts can be compared.
 */
#include "capture/frame_decoder.h"

#include <gtest/gtest.h>

#include <map>

#include "case_name.h"
#include "fake_sources.h"
#include "support/flow_keys.h"
#include "wire_builder.h"

namespace skd {
namespace {

using namespace skd::test;

const Bytes kLocal6 = from_hex("fe800000000000000000000000000001");   // fe80::1
const Bytes kRemote6 = from_hex("2a001450400108020000000000002004");  // 2a00:1450:4001:802::2004
// The second IPv4 address lets a frame have both ends local. The IPv6 entry must stay the text of
// kLocal6, or the IPv6 cases no longer count as local.
const LocalAddresses kLocalAddresses({"192.168.1.10", "fe80::1", "192.168.1.11"});

// The totals are IP lengths without the link header, while flows hold transport payload as {in,
// out}, keyed with the local side first. 100 payload bytes behind two 20-byte headers give 140 in
// the total and 100 in the flow.
struct FrameCase {
    std::string name;
    Bytes frame;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::map<std::string, FlowCounters> flows;
    // No case sets this, so the table expects an empty DNS log throughout.
    std::size_t dns_entries = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase; a failure then prints the name instead of raw bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

Bytes out_v4(std::uint8_t protocol, const Bytes& transport, Ipv4Options o = {}) {
    return ethernet(0x0800, ipv4({192, 168, 1, 10}, {93, 184, 216, 34}, protocol, transport, o));
}

// n destination-options headers in front of a TCP segment with 10 payload bytes.
Bytes v6_with_options(int n) {
    Bytes chain;
    // The last header names TCP (6) as next, those before it another options header (60): n = 2
    // gives 60, then 6.
    for (int i = 0; i < n; ++i) append(chain, extension(i + 1 < n ? 60 : 6));
    append(chain, tcp(50000, 443, Bytes(10, 0x55)));
    return ethernet(0x86DD, ipv6(kLocal6, kRemote6, 60, chain));
}

// Inbound, so the flow key starts with local port 9999. The offset, in 8-byte units, lies above
// the three lowest bits, and the lowest bit says more fragments follow: 0x0001 is a first
// fragment, 185 << 3 one starting at byte 1480.
Bytes v6_fragment(unsigned fragment_word) {
    Bytes chain = extension(17, fragment_word);
    append(chain, udp(5353, 9999, Bytes(20, 0)));
    return ethernet(0x86DD, ipv6(kRemote6, kLocal6, 44, chain));
}

// Leaves the lengths in the headers as they were, so they can claim more than was captured. The
// count must not exceed the frame's size.
Bytes truncated(Bytes frame, std::size_t by) {
    frame.erase(frame.end() - static_cast<std::ptrdiff_t>(by), frame.end());
    return frame;
}

std::vector<FrameCase> frame_cases() {
    const Bytes tcp_payload(100, 0x42);
    Bytes minimal_icmp = out_v4(1, {});  // exactly 34 bytes
    Bytes short_frame = truncated(minimal_icmp, 1);
    Bytes vlan_37 = ethernet(0x0800, Bytes(23, 0), {0x8100});
    Bytes arp = ethernet(0x0806, Bytes(28, 0));
    const std::string out_key = "192.168.1.10:50000->93.184.216.34:443/TCP";

    // TCP with 12 captured transport bytes: the header counts as 20 bytes.
    Bytes short_tcp = out_v4(6, Bytes{0xC3, 0x50, 0x01, 0xBB, 0, 0, 0, 1, 0, 0, 0, 0}, {.total_length = 60});
    // The data offset gives 60 - 20 - 32 = 8 payload bytes; short_tcp ends before that field and
    // gets 60 - 20 - 20 = 20.
    Bytes tcp_offset_32 = out_v4(6, tcp(50000, 443, {}, 32), {.total_length = 60});

    // Eight options headers of 8 bytes give 40 + 64 + 20 + 10 = 134; a ninth gives 142 but no
    // flow, as the walk stops before TCP. An IP length of 30 is less than the 40 header bytes, so
    // the payload is held at 0 instead of wrapping round. Later fragments carry no ports and
    // therefore add to the totals only.
    return {
        {"33 bytes counts nothing", short_frame, 0, 0, {}},
        {"34-byte IPv4 is decoded", minimal_icmp, 0, 20, {}},
        {"VLAN tag in 37 bytes is ignored", vlan_37, 0, 0, {}},
        {"one VLAN tag",
         ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 6, tcp(443, 50000, tcp_payload)),
                  {0x8100}),
         140,
         0,
         {{out_key, {100, 0}}}},
        {"QinQ has a 22-byte link header",
         ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 6, tcp(443, 50000, tcp_payload)),
                  {0x88A8, 0x8100}),
         140,
         0,
         {{out_key, {100, 0}}}},
        {"third tag is not unwrapped",
         ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 6, tcp(443, 50000, tcp_payload)),
                  {0x88A8, 0x8100, 0x8100}),
         0,
         0,
         {}},
        {"ARP counts nothing", arp, 0, 0, {}},
        {"ICMP out counts its length and no flow", out_v4(1, Bytes(36, 0)), 0, 56, {}},
        {"TCP out", out_v4(6, tcp(50000, 443, tcp_payload)), 0, 140, {{out_key, {0, 100}}}},
        {"both local is inbound, keyed from the destination",
         ethernet(0x0800, ipv4({192, 168, 1, 11}, {192, 168, 1, 10}, 17, udp(4000, 5000, Bytes(12, 0)))),
         40,
         0,
         {{"192.168.1.10:5000->192.168.1.11:4000/UDP", {12, 0}}}},
        {"neither local adds to bytes_in only",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(4000, 5000, Bytes(12, 0)))),
         40,
         0,
         {}},
        {"short TCP header counts as 20 bytes", short_tcp, 0, 60, {{out_key, {0, 20}}}},
        {"TCP data offset is read from 13 bytes on", tcp_offset_32, 0, 60, {{out_key, {0, 8}}}},
        {"IP length below the headers gives payload 0",
         out_v4(6, tcp(50000, 443, tcp_payload), {.total_length = 30}),
         0,
         30,
         {{out_key, {0, 0}}}},
        {"IPv4 header length above the captured bytes is ignored",
         truncated(out_v4(6, {}, {.header_length = 24}), 2),
         0,
         0,
         {}},
        {"eight IPv6 destination options reach TCP",
         v6_with_options(8),
         0,
         134,
         {{"fe80::1:50000->2a00:1450:4001:802::2004:443/TCP", {0, 10}}}},
        {"nine IPv6 destination options: totals only", v6_with_options(9), 0, 142, {}},
        {"IPv4 first fragment has a flow",
         ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 17, udp(9999, 5353, Bytes(20, 0)),
                               {.fragment = 0x2000})),
         48,
         0,
         {{"192.168.1.10:5353->93.184.216.34:9999/UDP", {20, 0}}}},
        {"IPv4 later fragment has none",
         ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 17, Bytes(28, 0), {.fragment = 185})),
         48,
         0,
         {}},
        {"IPv6 first fragment has a flow",
         v6_fragment(0x0001),
         76,
         0,
         {{"fe80::1:9999->2a00:1450:4001:802::2004:5353/UDP", {20, 0}}}},
        {"IPv6 later fragment has none", v6_fragment(185 << 3), 76, 0, {}},
        {"IPv6 unknown next header: totals only",
         ethernet(0x86DD, ipv6(kRemote6, kLocal6, 58, Bytes(16, 0))),
         56,
         0,
         {}},
        {"DNS port with exactly 8 transport bytes: flow, no DNS step",
         out_v4(17, udp(40000, 53, {})),
         0,
         28,
         {{"192.168.1.10:40000->93.184.216.34:53/UDP", {0, 0}}}},
    };
}

class FrameTable : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, CountsAsDeclared) {
    const FrameCase& c = GetParam();
    AppState state;
    FakeSources fake;
    auto sources = fake.sources();
    DnsOwnerWorker dns_owners(state, sources);
    handle_packet(c.frame, state, kLocalAddresses, dns_owners);
    dns_owners.run_batch();  // a DNS step with a local side would read the table here
    EXPECT_EQ(state.bytes_in.load(), c.bytes_in);
    EXPECT_EQ(state.bytes_out.load(), c.bytes_out);
    EXPECT_EQ(flows_by_text(state), c.flows);
    EXPECT_EQ(state.dns_log.lock()->size(), c.dns_entries);
    EXPECT_EQ(fake.table_reads, 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTable, testing::ValuesIn(frame_cases()), CaseName());

TEST(FrameDecoder, BothDirectionsOfOneFlowShareOneKey) {
    AppState state;
    FakeSources fake;
    auto sources = fake.sources();
    DnsOwnerWorker dns_owners(state, sources);
    handle_packet(out_v4(6, tcp(50000, 443, Bytes(7, 0))), state, kLocalAddresses, dns_owners);
    handle_packet(
        ethernet(0x0800, ipv4({93, 184, 216, 34}, {192, 168, 1, 10}, 6, tcp(443, 50000, Bytes(30, 0)))),
        state, kLocalAddresses, dns_owners);
    handle_packet(out_v4(6, tcp(50000, 443, Bytes(5, 0))), state, kLocalAddresses, dns_owners);
    auto flows = flows_by_text(state);
    ASSERT_EQ(flows.size(), 1u);
    // Payload out is 7 + 5 = 12. The totals below add 40 header bytes per frame.
    EXPECT_EQ(flows.at("192.168.1.10:50000->93.184.216.34:443/TCP"), (FlowCounters{30, 12}));
    EXPECT_EQ(state.bytes_out.load(), 47u + 45u);
    EXPECT_EQ(state.bytes_in.load(), 70u);
}

// The helper's path counts a frame's flow a batch later. Each frame here lies in
// a buffer that is spoiled as soon as it was handed over, as the ring's space is
// reused once read; the counts must equal those of handle_packet frame by frame,
// whether batches are cut short by a flush, fill up, or a DNS frame comes between.
TEST(FrameDecoder, TheFrameCounterCountsWhatHandlePacketCountsWhateverBecomesOfTheFrames) {
    std::vector<Bytes> frames;
    for (int round = 0; round < 8; ++round) {
        // Repeating the table mixes frames that count nothing, totals only, or a flow. The query's
        // host changes with the round, so a lost or reordered DNS entry shows in the domain lists.
        for (const auto& c : frame_cases()) frames.push_back(c.frame);
        const Bytes query = concat({dns_header(0x0100, 1, 0, 0, 0, 0x4D2),
                                    question(dns_name("host" + std::to_string(round) + ".example"), 1)});
        frames.push_back(out_v4(17, udp(40000 + round, 53, query)));
    }
    // 1 flushes after every frame, 3 cuts batches short, kBatch + 1 lets one fill before the
    // explicit flush, and 1000 exceeds the 192 frames (8 rounds of 24), which leaves only the
    // flush after the loop.
    for (std::size_t flush_every :
         {std::size_t{1}, std::size_t{3}, FrameCounter::kBatch + 1, std::size_t{1000}}) {
        AppState one_by_one, counted;
        FakeSources fake;
        auto sources = fake.sources();
        DnsOwnerWorker owners_a(one_by_one, sources), owners_b(counted, sources);
        FrameCounter counter(counted, owners_b, ethernet_link());
        Bytes buffer;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            handle_packet(frames[i], one_by_one, kLocalAddresses, owners_a);
            buffer = frames[i];
            counter.add(buffer, kLocalAddresses);
            // A counter that kept a view of the frame would read 0xEE bytes at its next flush and
            // miscount.
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            if ((i + 1) % flush_every == 0) counter.flush();
        }
        // The last batch may be only partly filled; without this its flows would be missing from
        // the comparison.
        counter.flush();
        owners_a.run_batch();
        owners_b.run_batch();
        EXPECT_EQ(counted.bytes_in.load(), one_by_one.bytes_in.load()) << flush_every;
        EXPECT_EQ(counted.bytes_out.load(), one_by_one.bytes_out.load()) << flush_every;
        EXPECT_EQ(flows_by_text(counted), flows_by_text(one_by_one)) << flush_every;
        std::vector<std::string> domains_a, domains_b;
        for (const auto& e : one_by_one.dns_log.copy()) domains_a.push_back(e.domain);
        for (const auto& e : counted.dns_log.copy()) domains_b.push_back(e.domain);
        // Two empty lists would also compare equal, so the reference must have logged something.
        EXPECT_FALSE(domains_a.empty());
        EXPECT_EQ(domains_b, domains_a) << flush_every;
    }
}

// The DNS entries of one read reach the owner worker together, at the end of
// the read, and in the order of their frames: also an entry with no local side,
// which would go straight to the log when nothing waits for the worker.
TEST(FrameDecoder, TheFrameCounterHandsTheDnsEntriesOfAReadOverTogether) {
    const auto query = [](const std::string& host) {
        return concat({dns_header(0x0100, 1, 0, 0, 0, 0x4D2), question(dns_name(host), 1)});
    };
    // The third frame has neither end local, so its entry needs no owner and could overtake the
    // first one; its place in the log shows whether the order holds.
    const std::vector<Bytes> read = {
        out_v4(17, udp(40000, 53, query("first.example"))),
        out_v4(6, tcp(50000, 443, Bytes(10, 0))),
        ethernet(0x0800,
                 ipv4({93, 184, 216, 34}, {203, 0, 113, 9}, 17, udp(53, 5353, query("between.example")))),
        out_v4(17, udp(40001, 53, query("last.example"))),
    };
    AppState state;
    FakeSources fake;
    auto sources = fake.sources();
    DnsOwnerWorker owners(state, sources);
    FrameCounter counter(state, owners, ethernet_link());
    for (const Bytes& frame : read) counter.add(frame, kLocalAddresses);
    // The worker counts as busy while the counter still holds entries, although run_batch finds
    // nothing to do.
    EXPECT_FALSE(owners.idle());
    EXPECT_FALSE(owners.run_batch()) << "an entry reached the worker before the read ended";
    EXPECT_TRUE(state.dns_log.lock()->empty());

    counter.flush();
    EXPECT_TRUE(owners.run_batch());
    std::vector<std::string> domains;
    for (const auto& entry : state.dns_log.copy()) domains.push_back(entry.domain);
    EXPECT_EQ(domains, (std::vector<std::string>{"first.example", "between.example", "last.example"}));
    EXPECT_TRUE(owners.idle());
}

}  // namespace
}  // namespace skd
