#include "capture/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "state/address_text.h"

namespace skd {
namespace {

struct Probe {
    bool ipv6;
    const char* address;
};

// The packed test answers exactly as comparing the frame address's text with
// each listed text would: texts in another form than the canonical one match
// nothing, and an IPv4 address is not its IPv4-mapped IPv6 form.
TEST(LocalAddresses, MatchesExactlyWhereTheTextsAreEqual) {
    const std::vector<std::string> texts = {
        "192.168.1.10",
        "fe80::1",
        "::ffff:10.0.0.1",
        "FE80::2",
        "fe80:0::3",
        "2001:db8:0:0:0:0:0:4",
        "010.0.0.5",
        "not an address",
        std::string("192.168.1.6\0", 12),
        "",
        "::",
    };
    const Probe probes[] = {
        {false, "192.168.1.10"}, {true, "fe80::1"},   {true, "::ffff:10.0.0.1"},
        {false, "10.0.0.1"},     {true, "fe80::2"},   {true, "fe80::3"},
        {true, "2001:db8::4"},   {false, "10.0.0.5"}, {false, "8.0.0.5"},
        {false, "192.168.1.6"},  {true, "::"},        {false, "0.0.0.0"},
        {true, "::1"},
    };
    const LocalAddresses local(texts);
    for (const auto& p : probes) {
        SCOPED_TRACE(p.address);
        std::array<std::uint8_t, 16> bytes{};
        ASSERT_EQ(inet_pton(p.ipv6 ? AF_INET6 : AF_INET, p.address, bytes.data()), 1);
        const std::string text =
            p.ipv6 ? ipv6_text(bytes) : ipv4_text(std::span<const std::uint8_t, 4>(bytes.data(), 4));
        const bool listed = std::ranges::find(texts, text) != texts.end();
        EXPECT_EQ(local.contains(std::span<const std::uint8_t>(bytes.data(), p.ipv6 ? 16 : 4)), listed);
    }
    EXPECT_FALSE(LocalAddresses().contains(std::array<std::uint8_t, 4>{192, 168, 1, 10}));
}

}  // namespace
}  // namespace skd
