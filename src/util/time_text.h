#pragma once
// Local-time texts.
#include <chrono>
#include <string>

namespace skd {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using WallClock = std::chrono::system_clock;

// Formats `when` in local time with a strftime pattern.
std::string local_time_text(WallClock::time_point when, const char* pattern);

// "%H:%M:%S", the time of day shown in records.
inline std::string time_of_day_text(WallClock::time_point when) { return local_time_text(when, "%H:%M:%S"); }
// "%Y%m%d-%H%M%S", the stamp in file names.
inline std::string file_stamp_text(WallClock::time_point when) {
    return local_time_text(when, "%Y%m%d-%H%M%S");
}

// Milliseconds since the Unix epoch.
long long unix_millis(WallClock::time_point when);

}  // namespace skd
