#pragma once
// The one record through which every thread shares mutable data. Each mutable
// field sits behind its own lock (Locked<T>); the byte totals are atomics.
//
// Lock rules: hold at most one of these locks at a time, except
//   pending_lookups, then resolver_tx   (connection build)
//   processes, then process_stamps      (connection build, UDP owner lookup)
// Locks held across slow work: processes (reading new processes), geo_limiter
// (a geolocation batch), host_names (parsing one DNS message), notified (showing
// notifications). Every other lock is held for a copy, a swap or one update.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/enrichment.h"
#include "state/flow_table.h"
#include "state/records.h"
#include "util/channel.h"
#include "util/locked.h"
#include "util/lru_cache.h"
#include "util/time_text.h"

namespace skd {

inline constexpr std::size_t kDnsLogCapacity = 5000;
inline constexpr std::size_t kHostNamesCapacity = 10000;
inline constexpr std::size_t kGeoCacheCapacity = 5000;
inline constexpr std::size_t kVtCacheCapacity = 1000;
inline constexpr std::size_t kHashCacheCapacity = 1000;
inline constexpr std::size_t kNotifiedCapacity = 500;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
    Locked<std::vector<Connection>> connections;
    Locked<std::deque<DnsEntry>> dns_log;  // oldest first, at most kDnsLogCapacity
    // Stop request of the current capture. Replaced and set only while the lock
    // of `capturing` is held; the capture thread keeps its own reference.
    StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    Locked<LruCache<std::string, std::string>> host_names{std::in_place, kHostNamesCapacity};
    Locked<std::unordered_map<std::uint32_t, ProcessInfo>> processes;
    Locked<std::unordered_map<std::uint32_t, MonoTime>> process_stamps;
    std::atomic<std::uint64_t> bytes_in{0};
    std::atomic<std::uint64_t> bytes_out{0};
    Locked<std::vector<std::string>> local_addresses;
    Locked<LruCache<std::string, GeoInfo>> geo_cache{std::in_place, kGeoCacheCapacity};
    Locked<LruCache<std::string, VtResult>> vt_cache{std::in_place, kVtCacheCapacity};
    Locked<LruCache<ImageKey, std::string, ImageKeyHash>> hash_cache{std::in_place, kHashCacheCapacity};
    Locked<std::optional<std::string>> vt_api_key;
    Locked<VtThrottle> vt_throttle;
    Locked<GeoRateLimiter> geo_limiter;
    Locked<FlowTable> flow_bytes;  // keyed by packed flow key; its text is the FlowKey
    // Local UDP port -> PID: replaced whole by the connection build each cycle,
    // ports added in between by the DNS owner look-up.
    Locked<std::unordered_map<std::uint16_t, std::uint32_t>> udp_owners;
    Locked<std::optional<Sender<std::string>>> resolver_tx;
    Locked<std::unordered_set<std::string>> pending_lookups;
    Locked<std::unordered_set<std::string>> trusted_processes;  // lower-cased names
    Locked<LruSet<std::string>> notified{std::in_place, kNotifiedCapacity};
    Locked<bool> capturing{false};
    Locked<bool> geo_enabled{false};
    Locked<bool> notifications_enabled{true};

    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

std::shared_ptr<AppState> create_app_state();

}  // namespace skd
