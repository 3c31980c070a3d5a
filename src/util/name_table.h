#pragma once
// Constant name tables searched by exact match. A table is sorted at compile time
// by length first, then by bytes, so that a search compares mostly lengths and
// reads the bytes of only the names as long as the one sought.
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace skd {

struct ShorterFirst {
    constexpr bool operator()(std::string_view a, std::string_view b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

template <typename Entry, std::size_t N, typename Key = std::identity>
constexpr std::array<Entry, N> sorted_table(const Entry (&table)[N], Key key = {}) {
    std::array<Entry, N> sorted{};
    std::ranges::copy(table, sorted.begin());
    std::ranges::sort(sorted, ShorterFirst{}, key);
    return sorted;
}

// The entry of a sorted table whose key is exactly `name`, or nullptr.
template <typename Entry, std::size_t N, typename Key = std::identity>
constexpr const Entry* find_in_table(const std::array<Entry, N>& sorted, std::string_view name,
                                     Key key = {}) {
    auto it = std::ranges::lower_bound(sorted, name, ShorterFirst{}, key);
    return it != sorted.end() && std::invoke(key, *it) == name ? &*it : nullptr;
}

}  // namespace skd
