#include "util/time_text.h"

#include <ctime>

namespace skd {

std::string local_time_text(WallClock::time_point when, const char* pattern) {
    std::time_t seconds = WallClock::to_time_t(when);
    // to_time_t truncates towards zero on some libraries; floor for times before 1970.
    if (WallClock::from_time_t(seconds) > when) --seconds;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

long long unix_millis(WallClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace skd
