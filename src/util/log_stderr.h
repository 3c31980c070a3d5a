#pragma once
// The program's log sink: warnings and errors on standard error, one line each
// with level and target, so a terminal or the journal shows why something
// failed. A line that a loop repeats is written once a minute with a count.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/log.h"

namespace skd::log {

// Decides which messages are written and how: the same message (level, target
// and text) at most once per kRepeatWindow, and at most kTargetBurst lines of one
// target per window, counting what it held back.
class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRepeatWindow{60};
    static constexpr std::size_t kTargetBurst = 20;

    // The line to write for this message now, without its line break; nothing
    // when it is held back. Info messages are never written.
    std::optional<std::string> line(Level level, std::string_view target, std::string_view text,
                                    Clock::time_point now);

private:
    struct Seen {
        Clock::time_point written;
        std::size_t held = 0;  // repeats not written since
    };
    struct Burst {
        Clock::time_point start;
        std::size_t written = 0;
        std::size_t held = 0;
    };
    std::unordered_map<std::string, Seen> m_messages;
    std::unordered_map<std::string, Burst> m_targets;
};

// Installs the standard-error sink (any thread may log; lines are written whole).
void install_stderr_sink();

}  // namespace skd::log
