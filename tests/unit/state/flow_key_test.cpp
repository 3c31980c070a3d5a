#include "state/flow_key.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "state/address_text.h"
#include "state/flow_table.h"

namespace skd {
namespace {

struct PackedCase {
    bool ipv6;
    const char* local;
    std::uint16_t local_port;
    const char* remote;
    std::uint16_t remote_port;
    std::uint8_t protocol;
};

std::array<std::uint8_t, 16> address_bytes(bool ipv6, const char* text) {
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, text, bytes.data()), 1) << text;
    return bytes;
}

// The text of a packed key is the one the address routine and make_flow_key give
// for the same flow, so the ids and exports made from it do not change.
TEST(PackedFlowKey, TextEqualsTheFlowKeyOfItsAddressTexts) {
    const PackedCase cases[] = {
        {false, "192.168.1.20", 51234, "93.184.216.34", 443, 6},
        {false, "0.0.0.0", 0, "255.255.255.255", 65535, 17},
        {false, "10.0.0.1", 65535, "127.0.0.1", 0, 6},
        {true, "fe80::8a1:2ff:fe33:4455", 546, "ff02::1:2", 547, 17},
        {true, "::", 0, "::1", 65535, 6},
        {true, "2001:db8:0:0:1:0:0:1", 40000, "2a00:1450:4001:82b::200e", 443, 17},
        {true, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, "1:0:0:2:0:0:3:4", 1, 6},
        {true, "::ffff:192.0.2.10", 53, "::ffff:255.255.255.255", 0, 17},  // IPv4-mapped
        {true, "::ffff:0.0.0.0", 1, "::1:ffff:102:304", 2, 6},             // mapped, and nearly mapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        PackedFlowKey key;
        key.ipv6 = c.ipv6;
        key.protocol = c.protocol;
        key.local_address = address_bytes(c.ipv6, c.local);
        key.remote_address = address_bytes(c.ipv6, c.remote);
        key.local_port = c.local_port;
        key.remote_port = c.remote_port;
        auto text = [&](const std::array<std::uint8_t, 16>& bytes) {
            return c.ipv6 ? ipv6_text(bytes) : ipv4_text(std::span<const std::uint8_t, 4>(bytes.data(), 4));
        };
        const std::string expected =
            make_flow_key(text(key.local_address), c.local_port, text(key.remote_address), c.remote_port,
                          c.protocol == 6 ? "TCP" : "UDP");
        EXPECT_EQ(flow_key_text(key), expected);
        char buffer[kMaxFlowKeyText];
        EXPECT_EQ(std::string_view(buffer, write_flow_key(key, buffer)), expected);
    }
}

PackedFlowKey numbered_key(std::uint32_t n) {
    PackedFlowKey key;
    key.protocol = n % 3 == 0 ? 17 : 6;
    key.ipv6 = n % 5 == 0;
    key.local_address = {192, 168, 1, 20};
    key.remote_address = {93, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n)};
    key.local_port = static_cast<std::uint16_t>(40000 + n % 20000);
    key.remote_port = 443;
    return key;
}

// Random adds and removals against an ordered map of the same keys: every erase
// leaves every other key findable with its counters (the probe runs are closed
// up behind a removed key), through growth from a few keys to thousands and
// shrinking after most of them are gone.
TEST(FlowTable, KeepsEveryCounterThroughAddsAndRemovals) {
    std::mt19937 rng(7);
    FlowTable table;
    std::map<std::uint32_t, FlowCounters> model;
    for (int step = 0; step < 60000; ++step) {
        const std::uint32_t n = rng() % 6000;
        if (step % 20000 == 19999) {
            // Most keys go at once, as when a build drops a burst of flows.
            for (std::uint32_t gone = 0; gone < 6000; ++gone) {
                if (gone % 50 == 0) continue;
                EXPECT_EQ(table.erase(numbered_key(gone)), model.erase(gone) == 1);
            }
            table.shrink();
        } else if (rng() % 3 == 0) {
            EXPECT_EQ(table.erase(numbered_key(n)), model.erase(n) == 1);
        } else {
            FlowCounters& counters = table.counters(numbered_key(n));
            counters.in += n;
            counters.out += 1;
            model[n].in += n;
            model[n].out += 1;
        }
    }
    ASSERT_EQ(table.size(), model.size());
    for (std::uint32_t n = 0; n < 6000; ++n) {
        const FlowCounters* found = table.find(numbered_key(n));
        auto it = model.find(n);
        ASSERT_EQ(found != nullptr, it != model.end()) << n;
        if (found) {
            EXPECT_EQ(*found, it->second) << n;
        }
    }
    std::size_t visited = 0;
    table.for_each([&](const PackedFlowKey&, const FlowCounters&) { ++visited; });
    EXPECT_EQ(visited, model.size());
}

// The table grows by moving its slots a few at a time: while a move is under
// way every key is found once, in whichever array it lives, also after erases.
TEST(FlowTable, EveryKeyStaysFoundOnceWhileItsSlotsMove) {
    FlowTable table;
    for (std::uint32_t n = 0; n < 3000; ++n) {
        table.counters(numbered_key(n)).in = n;
        if (n % 7 == 3) {
            EXPECT_TRUE(table.erase(numbered_key(n - 1)));
        }
        if (n % 97 != 0) continue;
        std::size_t visited = 0;
        table.for_each([&](const PackedFlowKey&, const FlowCounters&) { ++visited; });
        ASSERT_EQ(visited, table.size()) << n;
        for (std::uint32_t k = 0; k <= n; ++k) {
            const FlowCounters* found = table.find(numbered_key(k));
            const bool erased = k % 7 == 2 && k + 1 <= n;
            ASSERT_EQ(found != nullptr, !erased) << k << " after " << n;
            if (found) {
                ASSERT_EQ(found->in, k);
            }
        }
    }
    // The build finishes a move and frees the old array outside the lock.
    while (table.move_some(1024)) {
    }
    EXPECT_FALSE(table.take_retired().empty());
    EXPECT_TRUE(table.take_retired().empty());
}

// The build makes the next growth's array ahead of time; the growth takes it,
// and a spare that no longer fits is handed back to the build to free.
TEST(FlowTable, GrowthTakesTheSpareMadeAheadForIt) {
    FlowTable table;
    std::uint32_t n = 0;
    while (table.spare_wanted() == 0) table.counters(numbered_key(n++));
    while (table.move_some(1 << 16)) {
    }
    (void)table.take_retired();
    const std::size_t wanted = table.spare_wanted();
    ASSERT_EQ(wanted, 2 * table.slot_count());
    table.give_spare(FlowTable::make_spare(wanted / 2));  // not the growth's size
    EXPECT_EQ(table.take_retired().size(), 1u);
    table.give_spare(FlowTable::make_spare(wanted));
    EXPECT_EQ(table.spare_wanted(), 0u);
    const std::uint32_t before = n;
    for (; table.slot_count() < wanted; ++n) table.counters(numbered_key(n)).in = n;
    for (; n < 2 * before; ++n) table.counters(numbered_key(n)).in = n;
    while (table.move_some(1 << 16)) {
    }
    EXPECT_EQ(table.take_retired().size(), 1u);  // the old array alone: the growth took the spare
    EXPECT_EQ(table.size(), n);
    for (std::uint32_t k = before; k < n; ++k) {
        ASSERT_NE(table.find(numbered_key(k)), nullptr) << k;
        EXPECT_EQ(table.find(numbered_key(k))->in, k);
    }
}

TEST(FlowTable, NewKeysStartAtZeroAndEmptyTablesFindNothing) {
    FlowTable table;
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(numbered_key(1)), nullptr);
    EXPECT_FALSE(table.erase(numbered_key(1)));
    EXPECT_EQ(table.counters(numbered_key(1)), FlowCounters{});
    PackedFlowKey other_family = numbered_key(1);
    other_family.ipv6 = !other_family.ipv6;  // same bytes, another address
    EXPECT_EQ(table.find(other_family), nullptr);
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace skd
