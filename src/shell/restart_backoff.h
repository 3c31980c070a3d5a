#pragma once
// When to load the page again after its renderer (the web process) ended: at
// once the first time, then after a wait that doubles with each end that
// follows closely on the last, so a renderer that keeps crashing cannot keep a
// core busy restarting it. A calm spell forgives the past.
#include <chrono>
#include <optional>

namespace skd {

class RestartBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstWait{1000};
    static constexpr std::chrono::milliseconds kLongestWait{30000};
    static constexpr std::chrono::seconds kCalm{60};

    // The wait before the next load, for a renderer that ended at `now`.
    std::chrono::milliseconds next_wait(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_last_end;
    std::chrono::milliseconds m_wait{0};
};

}  // namespace skd
