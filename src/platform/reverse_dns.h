#pragma once
// Reverse name resolution through the system resolver.
#include <optional>
#include <string>

namespace skd::platform {

// The resolver's name for an IPv4 or IPv6 address text, with a name required
// (no numeric fallback). Nothing when the text is not an address or the
// resolver gives no name.
std::optional<std::string> reverse_lookup(const std::string& address);

}  // namespace skd::platform
