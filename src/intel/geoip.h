#pragma once
// IP geolocation in batches of at most ten addresses. Log target: skelvardune_lib::intel::geoip.
#include <string>
#include <unordered_map>
#include <vector>

#include "state/enrichment.h"

namespace skd {

std::unordered_map<std::string, GeoInfo> geo_lookup_batch(const std::vector<std::string>& addresses,
                                                          GeoRateLimiter& limiter);

}  // namespace skd
