#pragma once
// Threat flags and the threat score of a connection.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/records.h"

namespace skd {

std::vector<std::string> compute_flags(const Connection& connection);
std::uint32_t threat_score(const Connection& connection);  // 0 to 100, reads only `flags`
// Every flag that has a weight, in the order of the rules.
std::vector<std::string_view> threat_flag_names();
// The one flag no rule here sets: the file-reputation pass adds it.
inline constexpr std::string_view kVtMaliciousFlag = "vt-malicious";

// The score bands, the same as the page's (SUS and CRIT). From kSuspiciousScore
// the executable's reputation is looked up; from kCriticalScore a new
// connection raises a desktop alert.
inline constexpr std::uint8_t kSuspiciousScore = 30;
inline constexpr std::uint8_t kCriticalScore = 60;
bool is_significant_word(std::string_view word);

}  // namespace skd
