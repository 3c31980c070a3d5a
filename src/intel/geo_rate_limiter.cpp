/*
 * Decides from a sliding window of past calls whether another geolocation call may go out; allow()
 * records nothing, so the caller appends each counted call to call_times in time order.
 */
#include <chrono>

#include "intel/geoip.h"
#include "util/log.h"

namespace skd {
namespace {

constexpr std::chrono::seconds kWindow{2'592'000};
constexpr std::size_t kLimit = 49'000;
constexpr std::chrono::seconds kPause{3'600};

}  // namespace

bool GeoRateLimiter::allow(MonoTime now) {
    // Full precision: a call exactly one window old still counts.
    while (!call_times.empty() && now - call_times.front() > kWindow) call_times.pop_front();
    const bool full = call_times.size() >= kLimit;
    if (paused_until) {
        if (now < *paused_until) return false;
        paused_until.reset();
    }
    if (!full) return true;
    // The pause holds for its full hour, even if old calls leave the window sooner.
    paused_until = now + kPause;
    log::warn(log::target::kGeoip,
              "Geo lookup rate limit reached (49000 calls in 30 days); pausing for 1 hour");
    return false;
}

}  // namespace skd
