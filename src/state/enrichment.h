#pragma once
// Records in which the enrichment services hand over their results, held in the
// caches of AppState.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_identity.h"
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
    std::string error{};  // with "error": why, when known (kVtInvalidKey, kVtUnreachable)

    bool operator==(const VtResult&) const = default;
};

inline constexpr std::string_view kVtInvalidKey = "invalid API key";
inline constexpr std::string_view kVtUnreachable = "service unreachable";

// What a file hash is cached under: the executable's path and the identity of
// the very file that was read, so a file changed or replaced at the same path
// is read and looked up again.
struct ImageKey {
    std::string path;
    platform::FileIdentity image;

    bool operator==(const ImageKey&) const = default;
};

struct ImageKeyHash {
    std::size_t operator()(const ImageKey& k) const {
        return std::hash<std::string>{}(k.path) * 31u ^ platform::FileIdentityHash{}(k.image);
    }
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

// A hash of a threat waiting for an automatic look-up.
struct VtWaiting {
    std::uint64_t turn = 0;              // the lowest goes next
    std::optional<VtResult> failure{};   // the last answer, when it was an "error"
    std::size_t failed_key = 0;          // std::hash of the key that answer came with
    unsigned failures = 0;               // failed look-ups in a row
    std::optional<MonoTime> retry_at{};  // after a failure: no automatic look-up before
};

// Paces the automatic file-reputation look-ups of the connection build.
struct VtThrottle {
    std::optional<MonoTime> last_request;
    std::chrono::seconds min_interval{16};
    // Hashes of threats waiting for an automatic look-up. A hash asked without an
    // answer to keep (rate limit, failure) takes a new turn behind the others; a
    // failure also waits longer each time before it is asked again.
    std::unordered_map<std::string, VtWaiting> waiting;
    std::uint64_t next_turn = 0;
};

}  // namespace skd
