#pragma once
// File hash and the file-reputation look-up. Log target: skelvardune_lib::intel::virustotal.
#include <optional>
#include <string>

#include "state/enrichment.h"

namespace skd {

// SHA-256 of the whole file as 64 lower-case hex characters; nothing when unreadable.
std::optional<std::string> hash_file(const std::string& path);

// Never fails to its caller: failures become "error", a rate-limit answer "pending".
VtResult vt_lookup(const std::string& hash, const std::string& api_key);

}  // namespace skd
