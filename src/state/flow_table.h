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
// without a pass over it (its pages are mapped when first touched), and the old
// ones are handed to the build to unmap: an unmap of a large array, or a first
// touch of each of its pages, costs the capture thread a millisecond or more
// (page faults are dear on a virtual machine). So the copy of every entry looks
// only at blocks of slots that were ever written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
    FlowCounters& counters(const PackedFlowKey& key) { return counters(key, PackedFlowKeyHash{}(key)); }
    // The same with the key's hash (PackedFlowKeyHash) worked out already.
    FlowCounters& counters(const PackedFlowKey& key, std::size_t hash);
    // Starts fetching the slot where a key of this hash would be looked for
    // first, so that a look-up a little later finds it in the cache.
    void prefetch(std::size_t hash) const {
        if (m_slots.capacity) __builtin_prefetch(&m_slots.slots[hash & (m_slots.capacity - 1)], 1);
    }
    const FlowCounters* find(const PackedFlowKey& key) const;
    bool erase(const PackedFlowKey& key);
    // Starts giving back the slots of flows that are gone: a burst of short flows
    // (a scan) would otherwise keep its table for the life of the process.
    void shrink();
    // Moves up to `slots` slots of a move under way; false when none is.
    bool move_some(std::size_t slots);
    // The array a move under way fills, as (start, bytes); nothing when none is.
    // It stays mapped until take_retired() hands it over, so its owner (the one
    // thread that takes the retired arrays) may map in all its pages with the
    // lock released: otherwise each first touch costs the holder of the lock a
    // page fault, tens of milliseconds for a move at a hundred thousand flows.
    std::optional<std::pair<void*, std::size_t>> filling() const;
    // Growing ahead: an array for the next growth, made with the lock released
    // and its pages mapped in, so that the growth costs the capture thread no
    // page faults. spare_wanted() is that array's capacity once the table is
    // past half-way to its next growth and has no spare yet, else 0.
    struct Spare {
        Retired slots;
        std::size_t capacity = 0;
    };
    std::size_t spare_wanted() const;
    static Spare make_spare(std::size_t capacity);
    // Kept for the growth it was made for; one that no longer fits is retired.
    void give_spare(Spare spare);
    // The arrays that finished moves left behind, if any.
    std::vector<Retired> take_retired() { return std::move(m_retired); }

    // For a copy taken over several holds of the lock: the current array's slot
    // count, whether a move is under way, and a number that changes whenever keys
    // start moving to another array (insertions never move a key; erases, which
    // do, are the copier's own).
    std::size_t slot_count() const { return m_slots.capacity; }
    bool moving() const { return static_cast<bool>(m_old.slots); }
    std::uint64_t layout() const { return m_layout; }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Every entry once, in slot order.
    template <typename Visit>
    void for_each(Visit visit) const {
        visit_between(m_slots, 0, m_slots.capacity, visit);
        visit_between(m_old, 0, m_old.capacity, visit);
    }
    // The entries of the current array's slots [begin, end); every entry when no
    // move is under way and the ranges cover all slots.
    template <typename Visit>
    void for_each_between(std::size_t begin, std::size_t end, Visit visit) const {
        visit_between(m_slots, begin, std::min(end, m_slots.capacity), visit);
    }

private:
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kUsed = 1;
    static constexpr std::uint8_t kMoved = 2;  // in the old array: moved or erased; probes go on past it

    // One cache line a slot: at 56 bytes three slots in four straddled two
    // lines, and a look-up cost two misses.
    struct alignas(64) Slot {
        PackedFlowKey key;
        std::uint8_t state;  // after the key's 38 bytes, before the counters' alignment
        FlowCounters counters;
    };
    static_assert(sizeof(Slot) == 64);
    // Slots per block of the written marks: about one page of slots.
    static constexpr std::size_t kBlockSlots = 64;
    struct Array {
        Retired slots;
        std::size_t capacity = 0;                 // a power of two, at least kBlockSlots
        std::unique_ptr<std::uint8_t[]> written;  // per block: 1 once any of its slots was written
    };

    template <typename Visit>
    static void visit_between(const Array& array, std::size_t begin, std::size_t end, Visit& visit) {
        for (std::size_t at = begin; at < end; ++at) {
            if (at % kBlockSlots == 0 && !array.written[at / kBlockSlots]) {
                at += kBlockSlots - 1;
                continue;
            }
            if (array.slots[at].state == kUsed) visit(array.slots[at].key, array.slots[at].counters);
        }
    }

    // The slot that holds the key, or the free slot where it belongs; only for
    // a non-empty array. In the old array a probe stops only at an empty slot.
    static std::size_t probe(const Array& array, const PackedFlowKey& key) {
        return probe(array, key, PackedFlowKeyHash{}(key));
    }
    static std::size_t probe(const Array& array, const PackedFlowKey& key, std::size_t hash);
    static Array allocate(std::size_t capacity);
    void start_move(std::size_t capacity);
    void finish_move();
    void place(const Slot& slot);
    // A slot of m_slots about to be written: its block is marked.
    Slot& write_at(std::size_t at);

    Array m_slots;            // new keys go here; at most three quarters full, counting m_old's
    Array m_old;              // the array being moved from, or none
    std::size_t m_moved = 0;  // m_old's slots before this one are moved
    std::size_t m_size = 0;
    std::uint64_t m_layout = 0;
    std::vector<Retired> m_retired;
    Spare m_spare;
};

}  // namespace skd
