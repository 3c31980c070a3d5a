#pragma once
// File hash and the file-reputation look-up. Log target: skelvardune_lib::intel::virustotal.
#include <cstdint>
#include <optional>
#include <string>

#include "state/enrichment.h"

namespace skd {

// SHA-256 of the whole file as 64 lower-case hex characters; nothing when it is
// not a regular file the user may read (platform/executable_image.h).
std::optional<std::string> hash_file(const std::string& path);

// The same for the executable of process `pid` at `path`: the image the process
// runs when it is the user's own, else the file at `path` as hash_file reads it.
std::optional<std::string> hash_executable(std::uint32_t pid, const std::string& path);

// Never fails to its caller: failures become "error", a rate-limit answer "pending".
VtResult vt_lookup(const std::string& hash, const std::string& api_key);

}  // namespace skd
