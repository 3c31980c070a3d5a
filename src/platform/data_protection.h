#pragma once
// Data protection for the current user: sealed bytes open again only for the same
// user on the same machine. Failures carry the system's display text; neither
// the plain nor the sealed bytes ever appear in one.
#include <string>
#include <string_view>

#include "util/result.h"

namespace skd::platform {

Result<std::string> protect_for_user(std::string_view plain);

// Fails for bytes sealed by another user, on another machine, altered, or not
// sealed at all.
Result<std::string> unprotect_for_user(std::string_view sealed);

}  // namespace skd::platform
