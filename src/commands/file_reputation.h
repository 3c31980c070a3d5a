#pragma once
// What the on-demand scan needs from the file-reputation service: the file hash
// and the look-up. Production uses VirusTotal (file_reputation.cpp); tests may
// hand in their own.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "util/result.h"

namespace skd {

struct FileReputation {
    // The SHA-256 of the executable that process `pid` runs from `path`.
    std::function<std::optional<std::string>(std::uint32_t pid, const std::string& path)> hash_executable;
    std::function<VtResult(const std::string& hash, const std::string& api_key)> lookup;
};

FileReputation virustotal_file_reputation();

// `scan_vt` with the given service.
Result<nlohmann::json> scan_vt_with(const FileReputation& service, std::uint32_t pid, AppState& state);

}  // namespace skd
