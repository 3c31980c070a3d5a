#pragma once
// A map from texts to values for the working copies of one connection build:
// one flat array of slots, open addressing with linear probing, and the hash of
// each key kept in its slot, so that a look-up reads a key's text only when the
// hashes agree. A build looks up thousands of texts; a node-based map costs a
// pointer chase or two more for each. Keys are views: their texts must outlive
// the map. There is no erase.
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace skd {

template <typename V>
class FlatTextMap {
public:
    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        if (capacity > m_slots.size()) rehash(capacity);
    }

    // Inserts unless the key is present; the value of a present key is kept.
    // Returns the value under the key and whether it was inserted.
    std::pair<V*, bool> emplace(std::string_view key, V value) {
        if (2 * (m_size + 1) > m_slots.size()) rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
        const std::size_t hash = std::hash<std::string_view>{}(key);
        Slot& slot = m_slots[probe(key, hash)];
        if (slot.used) return {&slot.value, false};
        slot = Slot{hash, key, std::move(value), true};
        ++m_size;
        return {&slot.value, true};
    }

    const V* find(std::string_view key) const {
        if (m_slots.empty()) return nullptr;
        const Slot& slot = m_slots[probe(key, std::hash<std::string_view>{}(key))];
        return slot.used ? &slot.value : nullptr;
    }
    V* find(std::string_view key) { return const_cast<V*>(std::as_const(*this).find(key)); }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return m_size; }

    // Every entry, in slot order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Slot& slot : m_slots)
            if (slot.used) visit(slot.key, slot.value);
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view key;
        V value{};
        bool used = false;
    };

    // The slot that holds the key, or the free slot where it belongs.
    std::size_t probe(std::string_view key, std::size_t hash) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = m_slots[at];
            if (!slot.used || (slot.hash == hash && slot.key == key)) return at;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
        for (Slot& slot : old)
            if (slot.used) m_slots[probe(slot.key, slot.hash)] = std::move(slot);
    }

    std::vector<Slot> m_slots;  // a power of two, at most half full
    std::size_t m_size = 0;
};

}  // namespace skd
