#include "state/flow_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace skd {

namespace {

constexpr std::size_t kFirstCapacity = 64;  // one block of written marks
// Smaller arrays are not grown ahead: their few hundred pages fault in cheaply.
constexpr std::size_t kSpareFrom = 1 << 14;
// Old slots moved on each call of counters(). A growth starts at three quarters
// of the old capacity, and the next would start after another three eighths of
// the new one; four a call empties the old array well before.
constexpr std::size_t kMoveStep = 4;

}  // namespace

std::size_t FlowTable::probe(const Array& array, const PackedFlowKey& key, std::size_t hash) {
    const std::size_t mask = array.capacity - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = array.slots[at];
        if (slot.state == kEmpty || (slot.state == kUsed && slot.key == key)) return at;
    }
}

void FlowTable::FreeSlots::operator()(Slot* slots) const { munmap(slots, bytes); }

FlowTable::Array FlowTable::allocate(std::size_t capacity) {
    // Zeroed slots are empty ones (Slot is an aggregate of bytes and integers).
    // Not calloc: for a size it has freed before, the allocator may hand out
    // reused memory and clear all of it on the spot.
    const std::size_t bytes = capacity * sizeof(Slot);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return Array{Retired(static_cast<Slot*>(memory), FreeSlots{bytes}), capacity,
                 std::make_unique<std::uint8_t[]>(capacity / kBlockSlots)};
}

FlowTable::Slot& FlowTable::write_at(std::size_t at) {
    m_slots.written[at / kBlockSlots] = 1;
    return m_slots.slots[at];
}

void FlowTable::place(const Slot& slot) {
    Slot& target = write_at(probe(m_slots, slot.key));
    target = slot;
    target.state = kUsed;
}

std::optional<std::pair<void*, std::size_t>> FlowTable::filling() const {
    if (!m_old.slots) return std::nullopt;
    return std::pair<void*, std::size_t>(m_slots.slots.get(), m_slots.capacity * sizeof(Slot));
}

std::size_t FlowTable::spare_wanted() const {
    const std::size_t next = 2 * m_slots.capacity;
    if (m_slots.capacity < kSpareFrom || m_spare.capacity == next) return 0;
    return 8 * m_size > 3 * m_slots.capacity ? next : 0;
}

FlowTable::Spare FlowTable::make_spare(std::size_t capacity) {
    Array array = allocate(capacity);
    // Without the page tables filled the growth would still fault on every page.
    madvise(array.slots.get(), capacity * sizeof(Slot), MADV_POPULATE_WRITE);
    return Spare{std::move(array.slots), capacity};
}

void FlowTable::give_spare(Spare spare) {
    if (spare.capacity != 2 * m_slots.capacity) {
        if (spare.slots) m_retired.push_back(std::move(spare.slots));
        return;
    }
    if (m_spare.slots) m_retired.push_back(std::move(m_spare.slots));
    m_spare = std::move(spare);
}

void FlowTable::start_move(std::size_t capacity) {
    finish_move();
    Array next;
    if (m_spare.slots && m_spare.capacity == capacity) {
        next = Array{std::move(m_spare.slots), capacity,
                     std::make_unique<std::uint8_t[]>(capacity / kBlockSlots)};
    } else {
        if (m_spare.slots) m_retired.push_back(std::move(m_spare.slots));  // freed by the build, not here
        next = allocate(capacity);
    }
    m_spare = Spare{};
    m_old = std::exchange(m_slots, std::move(next));
    m_moved = 0;
    ++m_layout;
}

void FlowTable::finish_move() {
    while (move_some(std::size_t(1) << 16)) {
    }
}

bool FlowTable::move_some(std::size_t slots) {
    if (!m_old.slots) return false;
    for (std::size_t end = std::min(m_old.capacity, m_moved + slots); m_moved < end; ++m_moved) {
        // A block never written holds no key, and its pages need not be touched.
        if (m_moved % kBlockSlots == 0 && !m_old.written[m_moved / kBlockSlots]) {
            m_moved += kBlockSlots - 1;
            continue;
        }
        // Empty slots stay empty: a probe of the old array stops only there.
        Slot& slot = m_old.slots[m_moved];
        if (slot.state != kUsed) continue;
        place(slot);
        slot.state = kMoved;
    }
    if (m_moved == m_old.capacity) {
        m_retired.push_back(std::move(m_old.slots));
        m_old = Array{};
    }
    return true;
}

FlowCounters& FlowTable::counters(const PackedFlowKey& key, std::size_t hash) {
    if (m_old.slots) move_some(kMoveStep);
    if (4 * (m_size + 1) > 3 * m_slots.capacity)
        start_move(m_slots.capacity == 0 ? kFirstCapacity : 2 * m_slots.capacity);
    if (m_old.slots)
        if (Slot& old = m_old.slots[probe(m_old, key, hash)]; old.state == kUsed) return old.counters;
    const std::size_t at = probe(m_slots, key, hash);
    if (m_slots.slots[at].state == kUsed) return m_slots.slots[at].counters;
    Slot& slot = write_at(at);
    slot = Slot{key, kUsed, FlowCounters{}};
    ++m_size;
    return slot.counters;
}

const FlowCounters* FlowTable::find(const PackedFlowKey& key) const {
    for (const Array* array : {&m_slots, &m_old}) {
        if (!array->slots) continue;
        const Slot& slot = array->slots[probe(*array, key)];
        if (slot.state == kUsed) return &slot.counters;
    }
    return nullptr;
}

bool FlowTable::erase(const PackedFlowKey& key) {
    if (m_old.slots)
        if (Slot& old = m_old.slots[probe(m_old, key)]; old.state == kUsed) {
            old.state = kMoved;
            --m_size;
            return true;
        }
    if (!m_slots.slots) return false;
    const std::size_t mask = m_slots.capacity - 1;
    std::size_t hole = probe(m_slots, key);
    if (m_slots.slots[hole].state != kUsed) return false;
    m_slots.slots[hole].state = kEmpty;
    --m_size;
    // Shift back every later entry of the run whose home slot does not lie
    // between the hole and itself, so that no probe stops early at the hole.
    for (std::size_t at = (hole + 1) & mask; m_slots.slots[at].state == kUsed; at = (at + 1) & mask) {
        const std::size_t home = PackedFlowKeyHash{}(m_slots.slots[at].key) & mask;
        const bool home_after_hole = ((at - home) & mask) < ((at - hole) & mask);
        if (home_after_hole) continue;
        m_slots.slots[hole] = m_slots.slots[at];
        m_slots.slots[at].state = kEmpty;
        hole = at;
    }
    return true;
}

void FlowTable::shrink() {
    if (m_old.slots) return;  // a move is under way; the next build looks again
    std::size_t capacity = kFirstCapacity;
    while (capacity < 2 * m_size) capacity *= 2;
    if (4 * capacity <= m_slots.capacity) start_move(capacity);
}

}  // namespace skd
