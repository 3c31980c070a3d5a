#pragma once
// Reading what the page reported: a report comes from the page's script, so
// any key may be absent, and test code never reads a missing key of a const
// object (undefined behaviour in the JSON library).
#include <nlohmann/json.hpp>
#include <optional>

namespace skd::test {

// The value under `key`, null when the key is missing or the value is no object.
inline nlohmann::json field(const nlohmann::json& report, const char* key) {
    return report.is_object() && report.contains(key) ? report.at(key) : nlohmann::json();
}
inline nlohmann::json field(const std::optional<nlohmann::json>& report, const char* key) {
    return report ? field(*report, key) : nlohmann::json();
}

}  // namespace skd::test
