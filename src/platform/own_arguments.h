#pragma once
// The argument list this process was started with.
#include <string>
#include <vector>

namespace skd::platform {

std::vector<std::string> own_arguments();

}  // namespace skd::platform
