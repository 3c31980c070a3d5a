#pragma once
// Least-recently-used cache with a capacity fixed at construction. Inserting a new
// key into a full cache evicts the least recently used one; `get` and `put` promote,
// `peek` and `contains` do not.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skd {

template <typename K, typename V, typename Hash = std::hash<K>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : m_capacity(capacity) {}

    // The index points into the list, so a copy rebuilds it over its own list.
    LruCache(const LruCache& other) : m_capacity(other.m_capacity), m_order(other.m_order) { reindex(); }
    LruCache& operator=(const LruCache& other) {
        if (this != &other) {
            m_capacity = other.m_capacity;
            m_order = other.m_order;
            reindex();
        }
        return *this;
    }
    LruCache(LruCache&&) noexcept = default;
    LruCache& operator=(LruCache&&) noexcept = default;

    std::size_t capacity() const { return m_capacity; }
    std::size_t size() const { return m_index.size(); }
    bool empty() const { return m_index.empty(); }

    // Inserts or replaces; the key becomes the most recently used.
    void put(K key, V value) {
        if (auto it = m_index.find(key); it != m_index.end()) {
            it->second->second = std::move(value);
            m_order.splice(m_order.begin(), m_order, it->second);
            return;
        }
        if (m_capacity == 0) return;
        if (m_index.size() >= m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(std::move(key), std::move(value));
        m_index.emplace(m_order.front().first, m_order.begin());
    }

    // Reads with promotion.
    V* get(const K& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return &it->second->second;
    }

    // Reads without promotion.
    const V* peek(const K& key) const {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &it->second->second;
    }

    bool contains(const K& key) const { return m_index.count(key) != 0; }

    bool erase(const K& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        m_order.erase(it->second);
        m_index.erase(it);
        return true;
    }

    // Copy of every entry, most recently used first.
    std::vector<std::pair<K, V>> entries() const { return {m_order.begin(), m_order.end()}; }

    // Visits every entry, most recently used first, without promoting any.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const auto& [key, value] : m_order) visit(key, value);
    }

private:
    using Order = std::list<std::pair<K, V>>;

    void reindex() {
        m_index.clear();
        for (auto it = m_order.begin(); it != m_order.end(); ++it) m_index.emplace(it->first, it);
    }

    std::size_t m_capacity;
    Order m_order;
    std::unordered_map<K, typename Order::iterator, Hash> m_index;
};

// A least-recently-used set: keys without values.
template <typename K, typename Hash = std::hash<K>>
class LruSet {
public:
    explicit LruSet(std::size_t capacity) : m_cache(capacity) {}
    std::size_t capacity() const { return m_cache.capacity(); }
    std::size_t size() const { return m_cache.size(); }
    void put(K key) { m_cache.put(std::move(key), Empty{}); }
    bool contains(const K& key) const { return m_cache.contains(key); }
    bool touch(const K& key) { return m_cache.get(key) != nullptr; }

private:
    struct Empty {};
    LruCache<K, Empty, Hash> m_cache;
};

}  // namespace skd
