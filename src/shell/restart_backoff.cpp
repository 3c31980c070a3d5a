/*
 * Tells a lone end from a run of them and gives waits of 0, 1000, 2000, 4000 ms and so on.
 */
#include "shell/restart_backoff.h"

#include <algorithm>

namespace skd {

std::chrono::milliseconds RestartBackoff::next_wait(Clock::time_point now) {
    const bool calm = !m_last_end || now - *m_last_end >= kCalm;
    m_last_end = now;
    if (calm) {
        m_wait = std::chrono::milliseconds(0);
    } else {
        // Doubling 0 stays 0, so the clamp lifts it to 1000; 16000 doubles to 32000 and is cut to
        // 30000.
        m_wait = std::clamp(m_wait * 2, kFirstWait, kLongestWait);
    }
    return m_wait;
}

}  // namespace skd
