/*
 * Fills the map with 301 keys and no reserve, then reads them back by look-up and by iteration, so
 * growth that loses, repeats or mixes up an entry makes the test fail.
 */
#include "connection_build/flat_text_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace skd {
namespace {

TEST(FlatTextMap, GrowsWithoutReserveAndKeepsTheFirstValue) {
    FlatTextMap<int> map;
    EXPECT_EQ(map.find("absent"), nullptr);  // no slots yet

    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    keys.push_back("");  // an empty text is a key like any other
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(map.emplace(keys[i], static_cast<int>(i)).second);

    // Emplacing a present key hands back a pointer to the stored 7 and drops the -1.
    auto [value, inserted] = map.emplace(keys[7], -1);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*value, 7);

    ASSERT_EQ(map.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int* found = map.find(keys[i]);
        ASSERT_NE(found, nullptr) << keys[i];
        EXPECT_EQ(*found, static_cast<int>(i));
    }
    EXPECT_FALSE(map.contains("10.0.9.9"));

    std::set<std::string> visited;
    map.for_each([&](std::string_view key, int) { EXPECT_TRUE(visited.emplace(key).second) << key; });
    EXPECT_EQ(visited.size(), keys.size());
}

}  // namespace
}  // namespace skd
