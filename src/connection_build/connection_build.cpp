#include "connection_build/connection_build.h"

#include <sys/mman.h>

#include <algorithm>

namespace skd {

std::string_view TextArena::keep(std::string_view text) {
    if (text.empty()) return {};
    auto* copy = static_cast<char*>(m_memory.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), copy);
    return {copy, text.size()};
}

IdIndex::IdIndex(const std::vector<Connection>& list) {
    m_first.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        m_first.emplace(list[i].id, i);  // the first record keeps it
}

std::optional<std::size_t> IdIndex::find(std::string_view id) const {
    const std::size_t* record = m_first.find(id);
    return record != nullptr ? std::optional(*record) : std::nullopt;
}

namespace {

// Erases, slots moved and slots copied per hold of the flows' lock: the capture
// thread waits for at most one hold, about a millisecond.
constexpr std::size_t kPruneChunk = 4096;
constexpr std::size_t kMoveChunk = 1 << 15;
constexpr std::size_t kCopyChunk = 1 << 14;

// Finishes a move under way, a chunk a hold, with the pages of the array it
// fills mapped in beforehand; the arrays given up are freed after the lock is
// released.
void finish_moves(Locked<FlowTable>& live, bool shrink) {
    if (auto filling = live.lock()->filling()) madvise(filling->first, filling->second, MADV_POPULATE_WRITE);
    for (bool moving = true; moving;) {
        std::vector<FlowTable::Retired> retired;
        auto flows = live.lock();
        if (shrink) flows->shrink();
        moving = flows->move_some(kMoveChunk);
        retired = flows->take_retired();
    }
}

// The array of the next growth made ready while the lock is released; the
// spare it may displace is freed after the lock is released, with the retired.
void grow_ahead(Locked<FlowTable>& live) {
    const std::size_t wanted = live.lock()->spare_wanted();
    if (wanted == 0) return;
    FlowTable::Spare spare = FlowTable::make_spare(wanted);
    std::vector<FlowTable::Retired> retired;
    auto flows = live.lock();
    flows->give_spare(std::move(spare));
    retired = flows->take_retired();
}

}  // namespace

FlowCounterCopy copy_flow_counters(Locked<FlowTable>& live) {
    grow_ahead(live);
    // Once no move is under way every key stays in its slot (insertions take
    // free slots), so the array can be copied a chunk a hold; a growth that
    // starts between two holds moves keys, and then the copy is taken again
    // whole in one hold. The room is made (its pages written) before any hold.
    finish_moves(live, false);
    const std::size_t expected = live.lock()->size();
    FlowCounterCopy copy(expected + expected / 8 + 64);
    std::size_t taken = 0;
    const auto keep = [&](const PackedFlowKey& key, const FlowCounters& counters) {
        if (taken < copy.size())
            copy[taken] = {key, counters};
        else
            copy.emplace_back(key, counters);
        ++taken;
    };
    std::uint64_t layout = 0;
    for (std::size_t at = 0, end = 1; at < end; at += kCopyChunk) {
        auto flows = live.lock();
        if (at == 0) {
            layout = flows->layout();
            end = flows->slot_count();
        }
        if (flows->moving() || flows->layout() != layout) {
            taken = 0;
            flows->for_each(keep);
            break;
        }
        flows->for_each_between(at, at + kCopyChunk, keep);
    }
    copy.resize(taken);
    return copy;
}

void prune_flow_bytes(Locked<FlowTable>& live, const std::vector<CopiedFlow>& copied, const IdIndex& ids) {
    // Flows that began after the copy was taken are judged by the next build:
    // a build can run for many seconds of look-ups, and their first bytes would
    // otherwise be lost before any list could show them.
    std::vector<PackedFlowKey> gone;
    for (const CopiedFlow& flow : copied)
        if (!ids.contains(flow.text)) gone.push_back(flow.key);
    for (std::size_t at = 0; at < gone.size(); at += kPruneChunk) {
        auto flows = live.lock();
        for (std::size_t i = at; i < std::min(gone.size(), at + kPruneChunk); ++i) flows->erase(gone[i]);
    }
    // A smaller array, and what is left of a growth, moved a chunk a hold.
    finish_moves(live, true);
}

void build_connections(AppState& state, const BuildDeps& deps) {
    BuildSnapshot snapshot;
    gather_rows(state, deps, snapshot);
    queue_reverse_dns(state, snapshot);
    refresh_process_cache(state, deps, snapshot);

    geolocate(state, deps, snapshot);
    std::vector<Connection> list = fill_records(deps, snapshot);
    const IdIndex ids = index_ids(list);  // views into `list`, which keeps its size from here on
    carry_first_seen(state, list, ids);
    reputation_pass(state, deps, snapshot.processes, list);
    mark_vt_malicious(deps, list);
    prune_flow_bytes(state.flow_bytes, snapshot.copied_flows, ids);
    // Swapped under the lock; the previous list is freed after its release, so
    // readers of the list do not wait for thousands of records to be destroyed.
    state.connections.lock()->swap(list);
}

}  // namespace skd
