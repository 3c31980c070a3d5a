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

// The same for the image that process `pid` runs, known by its path and
// identity (platform/executable_image.h read_process_image): nothing when the
// file at the path is not that image.
std::optional<std::string> hash_executable(std::uint32_t pid, const ImageKey& key);

// The key under which process `pid`'s executable at `path` is hashed: nothing
// when what it runs cannot be told.
std::optional<ImageKey> image_key(std::uint32_t pid, const std::string& path);

// Never fails to its caller: failures become "error" (with the reason where
// known: a refused key, an unreachable service), a rate-limit answer "pending".
VtResult vt_lookup(const std::string& hash, const std::string& api_key);

}  // namespace skd
