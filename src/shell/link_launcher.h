#pragma once
// Opens an address with the desktop's default handler for its scheme.
#include <string>

#include "util/result.h"

namespace skd {

Result<bool> open_with_default_handler(const std::string& address);

}  // namespace skd
