#pragma once
// The per-flow payload counters, keyed by packed flow key, in one flat array of
// slots: open addressing with linear probing, the key and its counters side by
// side in one slot. The capture thread finds a flow with one hash of 38 bytes and,
// as a rule, one cache line; a map of texts cost a key text, a hash of it and
// two or three pointer chases for every frame.
//
// The table grows (and shrinks) by moving its slots to a new array a few at a
// time, on each call of counters() and in the connection build's move_some():
// a move of the whole array at once held the capture thread for tens of
// milliseconds at a hundred thousand flows. Meanwhile a key lives in either
// array. Arrays are mapped from the system directly: a new one comes zeroed
// without a pass over it (its pages are mapped when first written), and the old
// one is handed to the build to unmap.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "state/flow_key.h"
#include "state/records.h"

namespace skd {

class FlowTable {
    struct Slot;
    struct FreeSlots {
        std::size_t bytes;  // no initializer: the nested type must stay default-constructible
        void operator()(Slot* slots) const;
    };

public:
    // An array of slots no longer in use, to be freed without the table's lock.
    using Retired = std::unique_ptr<Slot[], FreeSlots>;

    // The counters of the key, starting at in 0, out 0 when it is new.
    FlowCounters& counters(const PackedFlowKey& key);
    const FlowCounters* find(const PackedFlowKey& key) const;
    bool erase(const PackedFlowKey& key);
    // Starts giving back the slots of flows that are gone: a burst of short flows
    // (a scan) would otherwise keep its table for the life of the process.
    void shrink();
    // Moves up to `slots` slots of a move under way; false when none is.
    bool move_some(std::size_t slots);
    // The array that a finished move left behind, if any.
    Retired take_retired() { return std::move(m_retired); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Every entry once, in slot order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Array* array : {&m_slots, &m_old})
            for (std::size_t i = 0; i < array->capacity; ++i)
                if (array->slots[i].state == kUsed) visit(array->slots[i].key, array->slots[i].counters);
    }

private:
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kUsed = 1;
    static constexpr std::uint8_t kMoved = 2;  // in the old array: moved or erased; probes go on past it

    struct Slot {
        PackedFlowKey key;
        std::uint8_t state;  // after the key's 38 bytes, before the counters' alignment: 56 bytes a slot
        FlowCounters counters;
    };
    struct Array {
        Retired slots;
        std::size_t capacity = 0;  // a power of two
    };

    // The slot that holds the key, or the free slot where it belongs; only for
    // a non-empty array. In the old array a probe stops only at an empty slot.
    static std::size_t probe(const Array& array, const PackedFlowKey& key);
    static Array allocate(std::size_t capacity);
    void start_move(std::size_t capacity);
    void finish_move();
    void place(const Slot& slot);

    Array m_slots;            // new keys go here; at most three quarters full, counting m_old's
    Array m_old;              // the array being moved from, or none
    std::size_t m_moved = 0;  // m_old's slots before this one are moved
    std::size_t m_size = 0;
    Retired m_retired;
};

}  // namespace skd
