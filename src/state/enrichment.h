#pragma once
// Records in which the enrichment services hand over their results, held in the
// caches of AppState.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/time_text.h"

namespace skd {

struct ProcessInfo {
    std::string name;                     // UTF-8, invalid sequences as U+FFFD
    std::optional<std::string> exe_path;  // or the hosted service's image path
    std::optional<std::string> signer;    // set by the signer pass when not empty
    std::uint32_t pid = 0;
    bool sig_valid = false;    // set by the signer pass; no rule reads it
    bool sig_checked = false;  // a signature check ran for this entry
    // When the process started (system clock ticks): an entry stands for the
    // process with this PID and start, never for a later one given the same PID.
    // 0 where the system does not tell.
    std::uint64_t start_time = 0;

    bool operator==(const ProcessInfo&) const = default;
};

struct VtResult {
    std::string hash;
    std::string status;  // clean, suspicious, malicious, not-found, pending, error
    std::uint32_t detections = 0;
    std::uint32_t total = 0;

    bool operator==(const VtResult&) const = default;
};

struct GeoInfo {
    std::string country;
    std::string org;
    std::string asn;
    std::string infra;  // always the same text as org

    bool operator==(const GeoInfo&) const = default;
};

struct GeoRateLimiter {
    std::deque<MonoTime> call_times;       // answered calls inside the window, oldest first
    std::optional<MonoTime> paused_until;  // every call before this time is refused

    // May one more geolocation request go out at `now`? (intel/geo_rate_limiter.cpp)
    bool allow(MonoTime now);
};

// Paces the automatic file-reputation look-ups of the connection build.
struct VtThrottle {
    std::optional<MonoTime> last_request;
    std::chrono::seconds min_interval{16};
    // Hashes of threats waiting for an automatic look-up, by turn: the lowest
    // goes next. A hash asked without an answer to keep (rate limit, failure)
    // takes a new turn behind the others.
    std::unordered_map<std::string, std::uint64_t> waiting;
    std::uint64_t next_turn = 0;
};

}  // namespace skd
