/*
 * Checks the text form of IPv4 and IPv6 addresses and the flow keys that join two of them with
 * ports and a protocol, including splitting such a key again.
 */
#include "state/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>

#include "state/flow_key.h"

namespace skd {
namespace {

// Goes from text to 16 raw bytes and back, so each case tests the spelling that ipv6_text chooses,
// whatever the input's own.
std::string v6(const char* text) {
    std::array<std::uint8_t, 16> b{};
    EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
    return ipv6_text(b);
}

TEST(AddressText, Ipv4DottedQuad) {
    std::array<std::uint8_t, 4> a{192, 0, 2, 10}, b{0, 0, 0, 0}, c{255, 255, 255, 255}, d{10, 1, 100, 9};
    EXPECT_EQ(ipv4_text(a), "192.0.2.10");
    EXPECT_EQ(ipv4_text(b), "0.0.0.0");
    EXPECT_EQ(ipv4_text(c), "255.255.255.255");
    EXPECT_EQ(ipv4_text(d), "10.1.100.9");
}

TEST(AddressText, Ipv6Rfc5952) {
    // The longest run of zero groups becomes the double colon: in 0:0:1:0:0:0:0:0 the run of five
    // wins over the run of two.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // first of two equal runs
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},    // the longer run
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a lone zero group stays "0"
        {"fe80::1", "fe80::1"},
        {"ff02::1:2", "ff02::1:2"},
        {"::102:304", "::102:304"},  // no IPv4-compatible form
        {"1::", "1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:1:0:0:0:0:0", "0:0:1::"},
    };
    for (const auto& c : cases) EXPECT_EQ(v6(c.in), c.out) << c.in;
}

TEST(FlowKey, BuildsAndSplitsIpv4AndIpv6) {
    EXPECT_EQ(make_flow_key("192.0.2.10", 777, "198.51.100.7", 443, "TCP"),
              "192.0.2.10:777->198.51.100.7:443/TCP");
    std::string key = make_flow_key("fe80::1", 546, "ff02::1:2", 547, "UDP");
    EXPECT_EQ(key, "fe80::1:546->ff02::1:2:547/UDP");
    // IPv6 addresses contain colons themselves, so the port is what follows the last one:
    // ff02::1:2:547 gives ff02::1:2 and 547.
    auto parts = split_flow_key(key);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->local_ip, "fe80::1");
    EXPECT_EQ(parts->local_port, "546");
    EXPECT_EQ(parts->remote_ip, "ff02::1:2");
    EXPECT_EQ(parts->remote_port, "547");
    EXPECT_EQ(parts->proto, "UDP");
    // The address ::, the separating colon and port 0 run together as :::0.
    EXPECT_EQ(make_flow_key("::", 0, "::ffff:1.2.3.4", 65535, "UDP"), ":::0->::ffff:1.2.3.4:65535/UDP");
    EXPECT_FALSE(split_flow_key("no arrow here/UDP"));
}

}  // namespace
}  // namespace skd
