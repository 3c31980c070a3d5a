#pragma once
// Start-up milestones on standard error, to find where the time before the
// first frame goes. Written only when the environment holds SKD_STARTUP_TRACE;
// each line reads "startup-trace <ms since the epoch> <milestone>".
#include <string_view>

namespace skd {

void trace_startup(std::string_view milestone);

}  // namespace skd
