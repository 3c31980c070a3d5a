/*
 * Checks the order in which the bounded cache and set drop their keys. put and get make a key the
 * most recent, peek and contains leave the order alone, and a put of a new key into a full
 * container drops the least recent one. The tests read the order indirectly, by asking which key
 * is gone after the next put.
 */
#include "util/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace skd {
namespace {

TEST(LruCache, EvictsLeastRecentlyUsedAtCapacity) {
    for (std::size_t capacity : {10000u, 5000u, 1000u, 500u}) {
        LruCache<std::string, int> cache(capacity);
        for (std::size_t i = 0; i < capacity; ++i) cache.put("k" + std::to_string(i), int(i));
        ASSERT_EQ(cache.size(), capacity);
        // The cache is exactly full here, so one more key costs exactly one old key, k0, the first
        // one put in.
        cache.put("extra", -1);
        EXPECT_EQ(cache.size(), capacity);
        EXPECT_FALSE(cache.contains("k0")) << capacity;
        EXPECT_TRUE(cache.contains("k1"));
        EXPECT_TRUE(cache.contains("extra"));
    }
}

TEST(LruCache, GetPromotesPeekAndContainsDoNot) {
    LruCache<std::string, int> cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    ASSERT_NE(cache.get("a"), nullptr);   // a is now the most recent
    ASSERT_NE(cache.peek("b"), nullptr);  // b stays the least recent
    EXPECT_TRUE(cache.contains("b"));
    // From most to least recent the order is now a, c, b, so b goes. It becomes d, a, c, and the
    // contains calls below do not change that, so the put of e drops c.
    cache.put("d", 4);
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    cache.put("e", 5);  // c is now the least recent
    EXPECT_FALSE(cache.contains("c"));
}

TEST(LruCache, ReplacingKeepsSizeAndPromotes) {
    LruCache<std::string, int> cache(2);
    cache.put("a", 1);
    cache.put("b", 2);
    // Replacing a value adds no entry but moves a ahead of b, so the next new key evicts b.
    // entries() lists the most recent first: c, then a.
    cache.put("a", 10);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(*cache.peek("a"), 10);
    cache.put("c", 3);
    EXPECT_FALSE(cache.contains("b"));
    auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "c");
    EXPECT_EQ(entries[1].first, "a");
}

TEST(LruSet, KeepsTheLastKeys) {
    LruSet<std::string> set(500);
    set.put("first");
    // With "first" this makes 500 keys, just full. Asking for "first" does not refresh it, so the
    // next put drops it.
    for (int i = 0; i < 499; ++i) set.put("k" + std::to_string(i));
    EXPECT_TRUE(set.contains("first"));
    set.put("one more");
    EXPECT_FALSE(set.contains("first"));
    EXPECT_EQ(set.size(), 500u);
}

}  // namespace
}  // namespace skd

namespace skd {
namespace {

TEST(LruCache, CopyIsIndependentOfTheOriginal) {
    LruCache<std::string, int> original(2);
    original.put("a", 1);
    original.put("b", 2);
    // The copy must own its entries and their order; sharing them would let the changes to the
    // original below show through.
    LruCache<std::string, int> copy = original;
    original.put("c", 3);  // evicts "a" from the original only
    original.erase("b");
    EXPECT_TRUE(copy.contains("a"));
    EXPECT_EQ(*copy.get("b"), 2);
    copy.put("d", 4);  // the copy evicts its own least recent key, "a"
    EXPECT_FALSE(copy.contains("a"));
    EXPECT_EQ(copy.size(), 2u);
    LruCache<std::string, int> assigned(5);
    // Assignment brings the capacity along with the entries, so the 5 given at construction
    // becomes 2.
    assigned = copy;
    EXPECT_EQ(assigned.capacity(), 2u);
    EXPECT_EQ(*assigned.peek("d"), 4);
}

}  // namespace
}  // namespace skd
