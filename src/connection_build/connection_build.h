#pragma once
// The build of the enriched connection list, once per publisher cycle:
//   1-2   OS rows, then one row per captured UDP flow whose local port has an owner
//   3     reverse-DNS queueing (at most 16 new addresses a cycle)
//   4-8   process cache: stale entries out, new processes in, one signer check
//   9     geolocation of new remote addresses (when switched on)
//   10-12 one scored Connection per row, in row order
//   13-14 paced file-reputation pass, "vt-malicious"
//   15    flow counters pruned to the listed ids, the list replaced
#include <chrono>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "connection_build/build_deps.h"
#include "connection_build/flat_text_map.h"
#include "state/app_state.h"

namespace skd {

void build_connections(AppState& state, const BuildDeps& deps);

// ---- working data and steps, exposed for tests ----

inline constexpr std::size_t kReverseDnsPerCycle = 16;
inline constexpr std::chrono::seconds kProcessMaxAge{300};
// How long one build waits for executables to be hashed; what takes longer is
// read meanwhile and used by a later build.
inline constexpr std::chrono::milliseconds kHashWaitPerBuild{200};

using ProcessMap = std::unordered_map<std::uint32_t, ProcessInfo>;
using StampMap = std::unordered_map<std::uint32_t, MonoTime>;

// Every entry of a cache, copied without changing its recency order.
template <typename K, typename V, typename Hash>
std::unordered_map<K, V, Hash> snapshot_of(const LruCache<K, V, Hash>& cache) {
    std::unordered_map<K, V, Hash> copy;
    copy.reserve(cache.size());
    cache.for_each([&](const K& key, const V& value) { copy.emplace(key, value); });
    return copy;
}

// The texts of a build's working copies, kept in one arena that is released as a
// whole when the build ends: the copies hold thousands of texts each build, and a
// heap block for each cost more than the rest of the copying.
class TextArena {
public:
    std::string_view keep(std::string_view text);

private:
    std::pmr::monotonic_buffer_resource m_memory{std::size_t{64} * 1024};
};

template <typename V>
using ArenaMap = FlatTextMap<V>;  // keys and texts in the arena

// A geolocation entry whose texts are in the arena.
struct GeoTexts {
    std::string_view country;
    std::string_view org;
    std::string_view asn;
    std::string_view infra;
};

// What a build copied about one remote address: its entry of the host-name cache
// (step 3) and its entry of the geolocation cache (step 9). Two copies taken at
// their own steps, kept under one key so that a record finds both at once.
struct AddressFacts {
    std::optional<std::string_view> host_name;
    std::optional<GeoTexts> geo;
};

using FlowCopy = ArenaMap<FlowCounters>;  // by FlowKey text
using AddressMap = ArenaMap<AddressFacts>;

// A flow of the step-2 copy: its live key and the text made from it.
struct CopiedFlow {
    PackedFlowKey key;
    std::string_view text;  // in the arena
};

// The working data of one build: what the first half hands to the second, and
// the geolocation snapshot of step 9.
struct BuildSnapshot {
    TextArena arena;           // first: outlives every view below
    std::vector<TcpRow> rows;  // OS rows in table order, then UDP rows
    UdpOwnerMap udp_owners;
    FlowCopy flows;                        // copy of AppState.flow_bytes, by text
    std::vector<CopiedFlow> copied_flows;  // the same flows, for the pruning
    AddressMap addresses;                  // copies of AppState.host_names and AppState.geo_cache
    ProcessMap processes;                  // copy of AppState.processes after the signer pass
};

struct UdpFlowParts {
    std::string_view local_ip;
    std::uint16_t local_port = 0;
    std::string_view remote_ip;
    std::uint16_t remote_port = 0;
};

// Decimal port text: digits with one optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);
// A UDP flow key, "/UDP" included; nothing for any other key, or when it does not
// split or a port does not parse.
std::optional<UdpFlowParts> parse_udp_flow_key(std::string_view key);

// Steps 1 and 2.
void gather_rows(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot);
std::vector<TcpRow> udp_flow_rows(const FlowCopy& flows, const UdpOwnerMap& owners);

// Step 3.
std::unordered_set<std::string> ips_needing_reverse_dns(const std::vector<TcpRow>& rows,
                                                        const AddressMap& addresses);
void queue_reverse_dns(AppState& state, BuildSnapshot& snapshot);

// Steps 4 to 8.
std::vector<std::uint32_t> collect_stale_pids(const StampMap& stamps, MonoTime now,
                                              const std::unordered_set<std::uint32_t>& active);
std::vector<SigTarget> signature_check_targets(const ProcessMap& processes, const BuildDeps& deps);
void refresh_process_cache(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot);

// Step 9.
bool is_local_address(std::string_view address);
std::unordered_set<std::string> ips_needing_geo(const std::vector<TcpRow>& rows,
                                                const LruCache<std::string, GeoInfo>& geo_cache);
void geolocate(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot);

// Steps 10 to 12. The records are filled first; the previous list is read once
// their ids are known, for the first-seen times of ids listed again.
// Each id of the new list to its first record, in one flat table: a build indexes
// thousands of ids, and a node per id cost more than all the look-ups together.
// Views into the list, which must keep its records in place meanwhile.
class IdIndex {
public:
    explicit IdIndex(const std::vector<Connection>& list);
    std::optional<std::size_t> find(std::string_view id) const;
    bool contains(std::string_view id) const { return m_first.contains(id); }
    std::size_t size() const { return m_first.size(); }

private:
    FlatTextMap<std::size_t> m_first;
};

std::string_view connection_proto_label(std::string_view proto, std::uint16_t remote_port);
std::vector<Connection> fill_records(const BuildDeps& deps, const BuildSnapshot& snapshot);
IdIndex index_ids(const std::vector<Connection>& list);
void carry_first_seen(AppState& state, std::vector<Connection>& list, const IdIndex& ids);

// Steps 13 and 14.
void reputation_pass(AppState& state, const BuildDeps& deps, const ProcessMap& processes,
                     std::vector<Connection>& list);
void mark_vt_malicious(const BuildDeps& deps, std::vector<Connection>& list);

// Step 2's copy of the live flow counters, taken in holds of the flows' lock
// short enough for the capture thread (a hundred thousand flows copied in one
// hold kept it waiting for tens of milliseconds).
using FlowCounterCopy = std::vector<std::pair<PackedFlowKey, FlowCounters>>;
FlowCounterCopy copy_flow_counters(Locked<FlowTable>& live);
// Step 15: drops the counters of every flow seen by the step-2 copy whose key is
// not a listed id, a few thousand in each hold of the flows' lock.
void prune_flow_bytes(Locked<FlowTable>& live, const std::vector<CopiedFlow>& copied, const IdIndex& ids);

}  // namespace skd
