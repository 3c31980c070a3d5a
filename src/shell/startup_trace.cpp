/*
 * Prints the wall-clock time with each milestone, or nothing; the environment is read once, at the
 * first call.
 */
#include "shell/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace skd {

void trace_startup(std::string_view milestone) {
    static const bool on = std::getenv("SKD_STARTUP_TRACE") != nullptr;
    if (!on) return;
    const double now =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A string_view need not end in a null, so the precision limits what is read.
    std::fprintf(stderr, "startup-trace %.1f %.*s\n", now, static_cast<int>(milestone.size()),
                 milestone.data());
}

}  // namespace skd
