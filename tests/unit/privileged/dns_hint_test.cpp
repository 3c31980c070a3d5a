// Which frames the capture helper announces to the program at once.
#include "privileged/dns_hint.h"

#include <gtest/gtest.h>

#include "unit/capture/wire_builder.h"

namespace skd::helper {
namespace {

using test::Bytes;

// Only the length matters here: sixteen bytes make a whole IPv6 address, and the expected answers
// depend on protocol and ports.
const Bytes kV6a(16, 0x11);
const Bytes kV6b(16, 0x22);

// The field `may` is the answer expected of may_carry_dns for the frame.
struct Case {
    const char* name;
    Bytes frame;
    bool may;
};

// Port 53 on either side is enough, but only under UDP (protocol 17), not TCP (6). With a 24-byte
// IPv4 header the ports start four bytes later than with the usual 20, so the header's own length
// has to be used. A later fragment has no UDP header: what looks like port 53 there is payload.
TEST(DnsHint, OnlyFramesThatMayCarryUdpPort53AreAnnouncedAtOnce) {
    using namespace test;
    // Zero bytes are no meaningful DNS message, so the expected answers rest on the headers alone.
    const Bytes payload(12, 0);
    const Case cases[] = {
        {"IPv4 UDP to port 53",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, payload))), true},
        {"IPv4 UDP from port 53",
         ethernet(0x0800, ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, udp(53, 40000, payload))), true},
        {"IPv4 UDP with options to port 53",
         ethernet(0x0800,
                  ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, payload), {.header_length = 24})),
         true},
        {"IPv4 UDP on other ports",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 443, payload))), false},
        {"IPv4 TCP on port 53",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 6, tcp(40000, 53, payload))), false},
        {"IPv4 later fragment",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(53, 53, payload), {.fragment = 0x0010})),
         false},
        {"VLAN-tagged IPv4 UDP to port 53",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, payload)), {0x8100}), true},
        {"IPv6 UDP to port 53", ethernet(0x86DD, ipv6(kV6a, kV6b, 17, udp(40000, 53, payload))), true},
        {"IPv6 UDP on other ports", ethernet(0x86DD, ipv6(kV6a, kV6b, 17, udp(40000, 443, payload))), false},
        // Read as the frame decoder reads them: behind extension headers too.
        {"IPv6 behind an extension header, other ports",
         ethernet(0x86DD, ipv6(kV6a, kV6b, 60, concat({extension(17), udp(40000, 443, payload)}))), false},
        {"IPv6 behind an extension header, port 53",
         ethernet(0x86DD, ipv6(kV6a, kV6b, 60, concat({extension(17), udp(40000, 53, payload)}))), true},
        {"IPv4 header length below 20 bytes",
         ethernet(0x0800,
                  ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, payload), {.header_length = 16})),
         false},
        {"ARP", ethernet(0x0806, Bytes(28, 0)), false},
        {"IPv4 cut before the ports", Bytes(ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, {}))),
         false},
        {"shorter than a link header", Bytes(10, 0), false},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a wrong one, and the case name
    // tells which frame it was.
    for (const auto& c : cases) EXPECT_EQ(may_carry_dns(c.frame, ethernet_link()), c.may) << c.name;
}

// An empty `port` means that the frame gives no hint, which differs from a hint of port 0.
struct PortCase {
    const char* name;
    Bytes frame;
    std::optional<std::uint16_t> port;
};

// A query from 40000 to 53 gives 40000 and an answer from 53 to 40001 gives 40001, so both
// directions of a lookup name the client's port. When both sides are 53 there is no other side to
// choose, and the hint is 53 itself.
TEST(DnsHint, TheHintIsTheSideThatIsNotPort53) {
    using namespace test;
    const Bytes payload(12, 0);
    // The kinds of frame that may_carry_dns refuses and that are repeated here give no port. The
    // two functions have to agree on them, also behind VLAN tags and extension headers, or a frame
    // would be announced without a hint or the other way round.
    const PortCase cases[] = {
        {"IPv4 query", ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 53, payload))),
         40000},
        {"IPv4 answer", ethernet(0x0800, ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, udp(53, 40001, payload))),
         40001},
        {"between two servers",
         ethernet(0x0800, ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, udp(53, 53, payload))), 53},
        {"IPv6 query", ethernet(0x86DD, ipv6(kV6a, kV6b, 17, udp(40002, 53, payload))), 40002},
        {"VLAN-tagged answer",
         ethernet(0x0800, ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, udp(53, 40003, payload)), {0x8100}), 40003},
        {"UDP on other ports",
         ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40000, 443, payload))), std::nullopt},
        {"TCP on port 53", ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 6, tcp(40000, 53, payload))),
         std::nullopt},
        {"IPv6 behind an extension header",
         ethernet(0x86DD, ipv6(kV6a, kV6b, 60, concat({extension(17), udp(40000, 53, payload)}))), 40000},
        {"IPv4 header length below 20 bytes",
         ethernet(0x0800,
                  ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, udp(40004, 53, payload), {.header_length = 16})),
         std::nullopt},
        {"cut before the ports", Bytes(ethernet(0x0800, ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 17, {}))),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_hint_port(c.frame, ethernet_link()), c.port) << c.name;
}

}  // namespace
}  // namespace skd::helper
