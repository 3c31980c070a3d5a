#pragma once
// The per-flow payload counters, keyed by packed flow key, in one flat array of
// slots: open addressing with linear probing, the key and its counters side by
// side in one slot. The capture thread finds a flow with one hash of 38 bytes and,
// as a rule, one cache line; a map of texts cost a key text, a hash of it and
// two or three pointer chases for every frame.
#include <cstddef>
#include <vector>

#include "state/flow_key.h"
#include "state/records.h"

namespace skd {

class FlowTable {
public:
    // The counters of the key, starting at in 0, out 0 when it is new.
    FlowCounters& counters(const PackedFlowKey& key);
    const FlowCounters* find(const PackedFlowKey& key) const;
    bool erase(const PackedFlowKey& key);
    // Gives back the slots of flows that are gone: a burst of short flows (a scan)
    // would otherwise keep its table for the life of the process.
    void shrink();

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Every entry, in slot order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Slot& slot : m_slots)
            if (slot.used) visit(slot.key, slot.counters);
    }

private:
    struct Slot {
        PackedFlowKey key;
        bool used = false;  // after the key's 38 bytes, before the counters' alignment: 56 bytes a slot
        FlowCounters counters;
    };

    // The slot that holds the key, or the free slot where it belongs.
    std::size_t probe(const PackedFlowKey& key) const;
    void rehash(std::size_t capacity);

    std::vector<Slot> m_slots;  // a power of two, at most three quarters full
    std::size_t m_size = 0;
};

}  // namespace skd
