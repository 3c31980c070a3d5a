/*
 * Asks a web host for the country and network owner of remote addresses, one HTTPS request after
 * another, and returns what it learned keyed by address. Each request first passes the limiter,
 * and each success answer is entered in its call_times, which is what later allow() calls judge
 * by. Failures are logged or skipped, never returned, so a caller sees them only as addresses
 * missing from the map.
 */
#include "intel/geoip.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "intel/http_client.h"
#include "util/log.h"
#include "util/settings.h"
#include "util/strict_json.h"

namespace skd {
namespace {

constexpr std::size_t kMaxBatch = 10;
constexpr std::chrono::milliseconds kRequestTimeout{5000};
constexpr const char* kUserAgent = "Skelvardune/1.0";
// An answer is a few hundred bytes (country, organisation, place names).
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

struct IpinfoResponse {
    std::string country;
    std::string org;
};

// {"ip":"8.8.8.8","country":"US","org":"AS15169 Google LLC",...}
IpinfoResponse decode_ipinfo(const strict_json::Node& root) {
    strict_json::RecordView view(root, "IpinfoResponse");
    // A field that is absent becomes an empty string, so an answer without "org" can still give
    // its country.
    auto text = [&](const char* key) {
        const strict_json::Node* value = view.optional(key);
        return value ? strict_json::as_string(*value) : std::string();
    };
    return IpinfoResponse{text("country"), text("org")};
}

// "AS15169 Google LLC" -> asn "AS15169", org "Google LLC". Only a leading
// upper-case "AS" word of two or more bytes followed by a space is split off.
GeoInfo geo_info_from(IpinfoResponse answer) {
    GeoInfo info;
    info.country = std::move(answer.country);
    const std::size_t space = answer.org.find(' ');
    // Without the prefix asn is left unset: "Example Net" goes whole into org, while "AS64500
    // Example Net" has its space at index 7 and gives "AS64500" and "Example Net".
    if (space != std::string::npos && space >= 2 && answer.org.starts_with("AS")) {
        info.asn = answer.org.substr(0, space);
        info.org = answer.org.substr(space + 1);
    } else {
        info.org = std::move(answer.org);
    }
    info.infra = info.org;
    return info;
}

void warn(const std::string& text) { log::warn(log::target::kGeoip, text); }

}  // namespace

std::unordered_map<std::string, GeoInfo> geo_lookup_batch(const std::vector<std::string>& addresses,
                                                          GeoRateLimiter& limiter) {
    std::unordered_map<std::string, GeoInfo> found;
    if (addresses.empty()) return found;
    auto client = HttpClient::create({kRequestTimeout, std::string(kUserAgent), kMaxAnswerBytes});
    if (!client) {
        warn("Failed to build HTTP client for geo lookup: " + client.error());
        return found;
    }
    const std::string host = settings::geo_host();
    // Of 25 addresses the first 10 are asked; the other 15 are simply absent from the result.
    const std::size_t count = std::min(addresses.size(), kMaxBatch);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& address = addresses[i];
        // A refusal ends the batch, since the pause it starts or meets would refuse the remaining
        // addresses too.
        if (!limiter.allow(MonoClock::now())) break;
        // Taken when the answer's head arrives, before its body is read.
        std::optional<MonoTime> answered_at;
        // The status callback runs during get(): returning false for a status outside 2xx makes
        // the client drop the body.
        auto response = client.value().get("https://" + host + "/" + address + "/json",
                                           {{"accept", "application/json"}}, [&](long status) {
                                               const bool answered = status >= 200 && status <= 299;
                                               if (answered) answered_at = MonoClock::now();
                                               return answered;
                                           });
        if (!response) {
            warn("Geo lookup failed for " + address + ": " + response.error());
            continue;
        }
        const HttpResponse& answer = response.value();
        if (answer.status < 200 || answer.status > 299) {
            warn(host + " returned status " + http_status_text(answer.status) + " for " + address);
            continue;
        }
        // An answered call counts against the quota whatever its body holds.
        limiter.call_times.push_back(answered_at.value_or(MonoClock::now()));
        // A cut-off or oversized body is not decoded, though its call has been counted.
        if (answer.body_error) continue;
        auto decoded = strict_json::decode_document(answer.body, decode_ipinfo);
        if (!decoded) continue;
        found.insert_or_assign(address, geo_info_from(std::move(decoded.value())));
    }
    return found;
}

}  // namespace skd
