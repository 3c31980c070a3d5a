#include "state/flow_table.h"

#include <utility>

namespace skd {

namespace {

constexpr std::size_t kFirstCapacity = 64;

}  // namespace

std::size_t FlowTable::probe(const PackedFlowKey& key) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = PackedFlowKeyHash{}(key)&mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (!slot.used || slot.key == key) return at;
    }
}

void FlowTable::rehash(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
    for (Slot& slot : old)
        if (slot.used) m_slots[probe(slot.key)] = slot;
}

FlowCounters& FlowTable::counters(const PackedFlowKey& key) {
    if (4 * (m_size + 1) > 3 * m_slots.size()) rehash(m_slots.empty() ? kFirstCapacity : 2 * m_slots.size());
    Slot& slot = m_slots[probe(key)];
    if (!slot.used) {
        slot = Slot{key, true, FlowCounters{}};
        ++m_size;
    }
    return slot.counters;
}

const FlowCounters* FlowTable::find(const PackedFlowKey& key) const {
    if (m_slots.empty()) return nullptr;
    const Slot& slot = m_slots[probe(key)];
    return slot.used ? &slot.counters : nullptr;
}

bool FlowTable::erase(const PackedFlowKey& key) {
    if (m_slots.empty()) return false;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = probe(key);
    if (!m_slots[hole].used) return false;
    m_slots[hole].used = false;
    --m_size;
    // Shift back every later entry of the run whose home slot does not lie
    // between the hole and itself, so that no probe stops early at the hole.
    for (std::size_t at = (hole + 1) & mask; m_slots[at].used; at = (at + 1) & mask) {
        const std::size_t home = PackedFlowKeyHash{}(m_slots[at].key) & mask;
        const bool home_after_hole = ((at - home) & mask) < ((at - hole) & mask);
        if (home_after_hole) continue;
        m_slots[hole] = m_slots[at];
        m_slots[at].used = false;
        hole = at;
    }
    return true;
}

void FlowTable::shrink() {
    std::size_t capacity = kFirstCapacity;
    while (capacity < 2 * m_size) capacity *= 2;
    if (4 * capacity <= m_slots.size()) rehash(capacity);
}

}  // namespace skd
