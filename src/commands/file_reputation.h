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
    // The key of the image that process `pid` runs from `path` (its path and
    // the identity of the file it runs); nothing when that cannot be told.
    std::function<std::optional<ImageKey>(std::uint32_t pid, const std::string& path)> image_key;
    // The SHA-256 of that image; nothing when it cannot be read as that image.
    std::function<std::optional<std::string>(std::uint32_t pid, const ImageKey& key)> hash_executable;
    std::function<VtResult(const std::string& hash, const std::string& api_key)> lookup;
};

FileReputation virustotal_file_reputation();

// `scan_vt` with the given service.
Result<nlohmann::json> scan_vt_with(const FileReputation& service, std::uint32_t pid, AppState& state);

}  // namespace skd
